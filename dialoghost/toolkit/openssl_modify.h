// The toolkit's own store and chain routines: CRLs matched to their
// issuers by name and authority key identifier, a newer CRL of an issuer
// replacing the older one, and two final chain walks (certificates only,
// or certificates and their issuers' CRLs), each usable as a store's
// verification function.
#ifndef DIALOGHOST_TOOLKIT_OPENSSL_MODIFY_H
#define DIALOGHOST_TOOLKIT_OPENSSL_MODIFY_H

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdint>

// Chain errors of the walks beyond OpenSSL's own numbers: a revocation
// with a reason is 4000 + the reason code.
constexpr int kQzxRevokedBase = 4000;

int X509_CRL_issuer_by(X509_CRL* crl, X509* certificate, bool compareNames);
int X509_CRL_cmp1(const X509_CRL* a, const X509_CRL* b);
X509_OBJECT* X509_OBJECT_retrieve_match1(STACK_OF(X509_OBJECT) * list, X509_OBJECT* object);
int qzxCrypt_X509_STORE_add_cert1(X509_STORE* store, X509* certificate);
int qzxCrypt_X509_STORE_add_crl1(X509_STORE* store, X509_CRL* crl);
int qzxCrypt_X509_STORE_CTX_get_crl_issuer(X509** out, X509_STORE_CTX* context, X509_CRL* crl);
int qzxCrypt_X509_STORE_CTX_get_crl(X509_CRL** out, X509_STORE_CTX* context, X509* certificate);
// 0 when the certificate is not listed, else 23 or 4000 + reason; the
// revocation date is handed over (the caller frees it) when asked.
int X509_revoked(X509_CRL* crl, X509* certificate, ASN1_TIME** revocationDate);
int qzxCrypt_cert_verify(X509_STORE_CTX* context);
int qzxCrypt_cert_crl_verify(X509_STORE_CTX* context);
int null_callback(int ok, X509_STORE_CTX* context);

// The toolkit code of a chain error number (OpenSSL's, or 4000 + a CRL
// reason): 5011 to 5032 as they apply, 5001 for any other number.
uint32_t qzxChainErrorCode(int error);
// The code of a revocation reason (RFC 5280; -1 none): 5021 to 5026 and
// 5028 for the reasons that have one, else 5020.
uint32_t qzxRevocationCode(long reason);

#endif
