// Signing, hashing and verifying the DER body of any signed object with
// toolkit key handles.
#ifndef DIALOGHOST_TOOLKIT_OPENSSL_QZX_H
#define DIALOGHOST_TOOLKIT_OPENSSL_QZX_H

#include "toolkit/QZXCrypt.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <cstdint>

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

#endif
