// Helpers shared by the PKCS#7 message and triple-DES operations: owned
// OpenSSL handles, base64 input with a size limit, serial numbers and the
// token's private key of a certificate.
#ifndef ORVANE_ZELA_ENGINE_MSG_UTIL_H
#define ORVANE_ZELA_ENGINE_MSG_UTIL_H

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "p11/p11.h"
#include "orvane/OpenSslPtr.h"
#include "orvane/Secret.h"

namespace zela {

using Bytes = std::vector<unsigned char>;

using Pkcs7Ptr = orvane::OsslPtr<PKCS7, PKCS7_free>;

// A BIO and everything chained below it.
using BioChainPtr = orvane::OsslPtr<BIO, BIO_free_all>;

using CipherCtxPtr = orvane::OsslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

using PkeyCtxPtr = orvane::OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;

// Bytes that are wiped before their memory is given back.
using SecretBytes = orvane::SecretBytes;

enum class Decoded { kOk, kInvalid, kTooLarge };

// Decodes a base64 text (line breaks allowed) into out; kTooLarge when it
// holds more than room bytes. out is written only for kOk.
Decoded decodeBase64(const char *text, std::size_t room, Bytes &out);

// The DER of a serial number (INTEGER tag, length, content).
Bytes serialDer(const ASN1_INTEGER *serial);

// The token key object of the certificate's private key, or null; keyFound
// tells whether the token holds a key record for it at all.
EVP_PKEY *tokenPrivateKey(PKCS11_TOKEN *token, X509 *cert, bool &keyFound);

// Reads the BIO to its end: false on a read error.
bool readAll(BIO *bio, Bytes &out);

// A new malloc()ed copy of the bytes with `zeros` zero bytes after them,
// for callers that free() it; null when memory runs out.
unsigned char *newBytes(const Bytes &bytes, std::size_t zeros);

} // namespace zela

#endif
