// Signing, hashing and verifying the DER body of any signed object with
// toolkit key handles.
#ifndef DIALOGHOST_TOOLKIT_OPENSSL_QZX_H
#define DIALOGHOST_TOOLKIT_OPENSSL_QZX_H

#include "toolkit/QZXCrypt.h"

#include <openssl/asn1.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>

// A body's DER encoder in i2d form: without an output pointer it gives the
// length, with one it writes the DER and advances the pointer.
using QzxBodyEncoder = int (*)(const void* body, unsigned char** out);

// Sets the given algorithm identifiers (either may be NULL) to the
// signature algorithm of the selector and key, signs the body's DER with
// the key handle and puts the signature into signature. The signature's
// length, or 0.
int qzxCrypt_ASN1_sign(QzxBodyEncoder encoder, X509_ALGOR* first, X509_ALGOR* second, ASN1_BIT_STRING* signature,
                       const void* body, CryptHandle* hPriKey, uint32_t selector);

// Sets the identifiers to the RSA signature algorithm of the selector and
// hashes the body's DER into out. The hash length, or 0.
int qzxCrypt_ASN1_getHashValue(QzxBodyEncoder encoder, X509_ALGOR* first, X509_ALGOR* second, int, const void* body,
                               uint32_t selector, CryptBlob* out);

// Puts a signature made elsewhere into signature. Its length, or 0.
int qzxCrypt_ASN1_setSignatureValue(ASN1_BIT_STRING* signature, const unsigned char* bytes, int length);

// 1 when signature verifies over the body's DER with the public key handle,
// -1 otherwise.
int qzxCrypt_ASN1_verify(QzxBodyEncoder encoder, const X509_ALGOR* algorithm, const ASN1_BIT_STRING* signature,
                         const void* body, CryptHandle* hPubKey);

// Verifies the signer at index of a signed-data: the signer must match the
// subject pattern (when one is given), its certificate must pass the
// store's chain walk at the time (above 0; else now) and its signature
// must verify over the content, which is read from indata when given and
// written to out. Flags are PKCS7_verify's (0x1 text, 0x4 no signature
// check, 0x8 no chain, 0x10 no internal certificates, 0x20 no chain
// check). 1 verified; 0 with the reason on the error queue under the
// PKCS#7 library: the chain error number for a failed chain, 50 no such
// signer, 27 the pattern does not match, else PKCS#7 reasons.
int qzxCrypt_VerifyPKCS7(PKCS7* p7, STACK_OF(X509) * certs, BIO* indata, BIO* out, X509_STORE* store, int flags,
                         const char* pattern, int index, time_t time);

// Toolkit reasons of the verification beside OpenSSL's.
constexpr int kQzxReasonNoSigner = 50;
constexpr int kQzxReasonPatternMismatch = 27;

// Puts one error of the PKCS#7 library with the function name and an
// optional text on the calling thread's queue.
void qzxRaisePkcs7Error(const char* function, int reason, const char* text = nullptr);

#endif
