// Signing with a certificate and token key pair, for the exported signing
// functions. Each gives an engine code and, on success, the base64 text.
#ifndef ORVANE_ZELA_ENGINE_SIGN_H
#define ORVANE_ZELA_ENGINE_SIGN_H

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "engine/certs.h"

namespace zela {

// PKCS#7 SignedData over the data, attached.
int signPkcs7(const CertKeyPair *pair, const unsigned char *data, int length, std::string &out);
// PKCS#1 v1.5 over the SHA-256 of the data.
int signPkcs1(const CertKeyPair *pair, const unsigned char *data, int length, std::string &out);
// PKCS#1 v1.5 over a digest of 20, 32, 48 or 64 bytes, through the token
// layer's signing; and through OpenSSL's RSA signature (second codec).
int signDigest(const CertKeyPair *pair, const unsigned char *digest, int length, std::string &out);
int signDigestHashed(const CertKeyPair *pair, const unsigned char *digest, int length, std::string &out);
// The digest type (a NID) of a digest of 20, 32, 48 or 64 bytes, else
// NID_undef.
int digestTypeOfLength(int length);
// PKCS#1 v1.5 signature with a key in memory or on the token over the
// DigestInfo of a digest of the type (a NID): false on failure.
bool rsaSignDigest(EVP_PKEY *key, int type, const unsigned char *digest, int length,
                   std::vector<unsigned char> &signature);
// The private-key operation without padding over caller-padded bytes.
int signRaw(const CertKeyPair *pair, const unsigned char *bytes, int length, std::string &out);

} // namespace zela

#endif
