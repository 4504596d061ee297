// The PFX library's process-wide state, its error pair and the helpers its
// operations share. Apart from the token engine's state and error pair.
#ifndef ORVANE_ZELA_PFX_STATE_H
#define ORVANE_ZELA_PFX_STATE_H

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/cert_text.h"
#include "zela_codes.h"
#include "export_guard.h"
#include "orvane/CEntry.h"
#include "orvane/OpenSslPtr.h"
#include "orvane/Secret.h"

namespace zela::pfx {

using KeyPtr = orvane::OsslPtr<EVP_PKEY, EVP_PKEY_free>;
using CertPtr = orvane::OsslPtr<X509, X509_free>;

inline void freeCertList(STACK_OF(X509) * certs)
{
    sk_X509_pop_free(certs, X509_free);
}
using CertListPtr = orvane::OsslPtr<STACK_OF(X509), freeCertList>;

struct PfxState {
    std::int64_t ErrorCode_ = 0;
    std::string errorMsg_;

    KeyPtr PKCS10Key;            // the key of the last request, or read from its key file
    std::string PKCS10CN;        // the CN of the last request
    std::string PKCS10OutB64CSR; // base64 of the last request

    std::vector<unsigned char> PfxDerData; // DER of the last PKCS#12 built

    KeyPtr SignerKey; // the loaded PFX
    CertPtr SignerCert;
    CertListPtr SignerCertChain;
    orvane::SecretString pfxPassword; // the password the PFX was loaded with

    std::optional<CertFields> fields; // of the loaded certificate
    std::string pkcs7signeddata;
    std::string pkcs1signeddata;
    std::string eeCN;
    std::string mobileCert;
};

PfxState &state();

// ---- Error pair ----

// First step of every operation: code 0, message empty, OpenSSL's tables
// loaded.
void reset();
void setMessage(const char *text);
std::int64_t errorCode();
const char *errorMessage();
// Sets the code and its fixed message; returns the code.
int fail(Code code);
// The fixed message of a code.
const char *messageOf(Code code);

// Runs an exported operation's body in the entry guard: a failure of the
// entry itself (no memory, say) answers the operation's own code.
template <class Body>
int guarded(Code failureCode, Body &&body)
{
    return orvane::guardedEntry(std::forward<Body>(body),
                                [failureCode](orvane::EntryFailure) { return fail(failureCode); });
}

// ---- Helpers ----

// 64 lower-case hexadecimal digits of the SHA-256 of the text.
std::string sha256(const std::string &text);
// Bytes of a base64 text (the library's codec); empty when it is not one.
std::vector<unsigned char> decodeBase64Text(const char *text);
// The key file of a public key: the folder text as given, the SHA-256 of
// the key's PKCS#1 PEM form, ".p8". Empty when the key has no such form.
std::string keyFilePath(const std::string &folder, const EVP_PKEY *key);
// Writes the bytes to a new file beside the path (mode 0600), flushes it to
// disk and renames it over the path: false, with nothing changed, on failure.
bool replaceFile(const std::string &path, const unsigned char *bytes, std::size_t length);

// The loaded certificate's fields (after reset()): 0, or 7001 for no
// certificate, the fields keeping their values.
int fillCertFields(X509 *cert);

// ---- Certificate inputs ----

using Pkcs7Ptr = orvane::OsslPtr<PKCS7, PKCS7_free>;

// The certificate text of a build: base64 of a DER certificate (form 1) or
// of a PKCS#7 SignedData (any other form).
struct CertInput {
    CertPtr cert;                    // form 1
    Pkcs7Ptr p7;                     // other forms
    STACK_OF(X509) *certs = nullptr; // the PKCS#7's list, owned by p7
};
// 0, 3004 (no certificate), 3005 (no SignedData) or 3006 (an empty list).
int readCertInput(const char *text, int form, CertInput &input);
// The first certificate of the list whose issuer names an entry its subject
// lacks and that is no CA; else the last one. The list is not empty.
X509 *endEntity(STACK_OF(X509) * certs);
// 0 when every entry of a has an entry of the same type, string type and
// bytes in b.
int X509_NAME_sub(const X509_NAME *a, const X509_NAME *b);

// The request key files' pass phrase: the setting, made at random when it
// does not exist yet. Absent when it can neither be read nor made.
std::optional<orvane::SecretString> keyFilePassphrase();
// The mobile record's key suffix: the setting's four ASCII letters, or
// absent.
std::optional<std::string> mobileKeySuffix();

} // namespace zela::pfx

#endif
