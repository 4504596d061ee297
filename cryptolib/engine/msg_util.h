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

namespace zela {

using Bytes = std::vector<unsigned char>;

struct Pkcs7Free {
    void operator()(PKCS7 *p7) const { PKCS7_free(p7); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;

// A BIO and everything chained below it.
struct BioChainFree {
    void operator()(BIO *bio) const { BIO_free_all(bio); }
};
using BioChainPtr = std::unique_ptr<BIO, BioChainFree>;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Bytes that are wiped before their memory is given back.
class SecretBytes {
public:
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    ~SecretBytes();
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;

    unsigned char *data() { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    // Wipes the bytes past size.
    void shrink(std::size_t size);

private:
    Bytes bytes_;
};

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

}  // namespace zela

#endif
