// The PKCS#12 builder shared by the export and the NB conversion.
#ifndef DIALOGHOST_TOOLKIT_QZXCRYPTPKCS12_H
#define DIALOGHOST_TOOLKIT_QZXCRYPTPKCS12_H

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdint>

// A PKCS#12 of the key, its certificate and the others (may be NULL) under
// the password, in the algorithms older readers expect: the key under
// PBE-SHA1-3DES, the certificates under PBE-SHA1-RC2-40, 2048 iterations,
// a SHA-1 MAC of one iteration. NULL on failure (a key that does not
// belong to the certificate among the causes), the reason on the queue.
PKCS12* qzxBuildPkcs12(const char* password, EVP_PKEY* key, X509* certificate, STACK_OF(X509) * others);

// The DER of the PKCS#12 in a new toolkit block of exactly its length,
// released with QZCryptMemFree: 0, or 5002.
uint32_t qzxPkcs12ToBlock(PKCS12* p12, unsigned char** out, uint32_t* outLength);

#endif
