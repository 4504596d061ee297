// Certificate inspection helpers shared by signing, verification, field
// access and OCSP.
#ifndef DIALOGHOST_TOOLKIT_QZCRYPTCERT_H
#define DIALOGHOST_TOOLKIT_QZCRYPTCERT_H

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdint>
#include <ctime>
#include <memory>

// A certificate list that owns its references.
void qzxFreeCertList(STACK_OF(X509) * list);
struct QzxCertListRelease {
    void operator()(STACK_OF(X509) * list) const noexcept { qzxFreeCertList(list); }
};
using QzxCertListPtr = std::unique_ptr<STACK_OF(X509), QzxCertListRelease>;

// Flag of qzxCryptGetCertificateChain: only a chain up to a self-issued
// certificate will do.
constexpr int kQzxCompleteChain = 0x200;

// The certificate followed by its issuers from the store, up to a
// self-issued one; the caller owns the list and its references.
uint32_t qzxCryptGetCertificateChain(X509_STORE* store, X509* certificate, int flags, STACK_OF(X509) * *out,
                                     int* count);

struct CryptHandle;

// The signer's chain from the store (kind 8) without the signer itself:
// 5005, 5006, 5015 when the store cannot complete it.
uint32_t qzxSignerChain(CryptHandle* hStore, X509* certificate, QzxCertListPtr& chain);

// The code of a failed PKCS#7 signing, from the newest error taken off the
// queue (which is then cleared): 5002 memory, 5060 the key does not match
// the certificate, else 5061.
uint32_t qzxSigningFailureCode();

// The keyUsage bits: the first byte, and the second shifted left by 8.
uint32_t qzxCryptGetCertificateKeyUsage(X509* certificate, uint32_t* word);

// The end-entity certificate of a list: the first one that issued none of
// the list (a list of one gives its only entry).
X509* qzxCryptGetLeafCert(STACK_OF(X509) * list);

// 0, 5012 (not yet valid or a malformed notBefore) or 5011 (expired or a
// malformed notAfter) at the time (0: now).
uint32_t qzxCryptValidateCert(X509* certificate, std::time_t time);

// "<short name>=<value>" per attribute, joined by "\r\n", in toolkit memory.
uint32_t qzxGetCertX509Name(const X509_NAME* name, int, char** out);

// "yyyymmddhhmmss" and the zone offset "+hhmm": 19 characters and a NUL
// into out (at least 20 bytes).
uint32_t qzxGetCertTimeFormat(const ASN1_TIME* time, int, char* out);

#endif
