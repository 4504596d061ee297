/* Triple DES (three-key, CBC, PKCS#7 padding) under a caller's key, and the
 * library's 24-byte session key: drawn, wrapped for a certificate holder
 * with its RSA key, and unwrapped with the token's key.
 *
 * Conventions as in engine.h. Keys are 24 bytes and IVs 8 bytes; the
 * exported functions read exactly that many from their arguments. */
#ifndef ORVANE_ZELA_ENGINE_TDES_H
#define ORVANE_ZELA_ENGINE_TDES_H

#ifdef __cplusplus
extern "C" {
#endif

/* *out = new base64 ciphertext of length bytes, IV 8 zero bytes / iv.
 * 0, 0x9022, 0x9024 or 0x900B. */
int interSymEncrypt(const unsigned char *key, const unsigned char *data, int length, char **out);
int interSymEncrypt2(const unsigned char *key, const unsigned char *data, const unsigned char *iv, int length,
                     char **out);
/* *out = new base64 of the plaintext of a base64 ciphertext.
 * 0, 0x9022, 0x9024 or 0x900C. */
int interSymDecrypt(const unsigned char *key, const char *text, char **out);
int interSymDecrypt2(const unsigned char *key, const char *text, const unsigned char *iv, char **out);

/* Draws a new session key (odd DES parity): 0 or 0x900A. */
int generate3DESkey(void);
/* *out = new text: base64 of the session key under the certificate's RSA
 * key (PKCS#1 v1.5), "@", base64 of the DER of the certificate's serial
 * number. The certificate needs keyEncipherment and dataEncipherment.
 * 0 or 0x900D. */
int Encrypt3DesKey(const char *cert, char **out);
/* Recovers the session key from such a text with the private key of the
 * token certificate of that serial number: 0 or 0x900E. */
int Decrypt3DesKey(const char *text);

/* Clear the engine pair and return 0. */
int encryptBy3Des(const unsigned char *key, const unsigned char *data, int length, char **out);
int decryptBy3Des(const unsigned char *key, const char *text, char **out);

#ifdef __cplusplus
}

#include <openssl/evp.h>

#include <cstddef>
#include <string>
#include <vector>

namespace zela {

constexpr std::size_t kTdesKeyLength = 24;
constexpr std::size_t kTdesIvLength = 8;

// Bytes whose length the caller knows.
struct ByteSpan {
    const unsigned char *bytes;
    std::size_t length;
};

// The key and IV as the exported functions take them: exactly 24 and 8
// bytes from the pointer; the IV of the functions without one is zero.
inline ByteSpan keyOf(const unsigned char *key)
{
    return {key, kTdesKeyLength};
}
inline ByteSpan ivOf(const unsigned char *iv)
{
    return {iv, kTdesIvLength};
}
inline constexpr unsigned char kZeroIv[kTdesIvLength] = {};

// The engine steps with known key and IV lengths: a key or IV that is
// missing or not exactly 24 / 8 bytes is refused with 0x9024.
int symEncrypt(ByteSpan key, ByteSpan iv, const unsigned char *data, int length, std::string &out);
int symDecrypt(ByteSpan key, ByteSpan iv, const char *text, std::string &out);

// Decrypts a wrapped session key with the RSA key (PKCS#1 v1.5) into the
// session key: 0; failureCode with the queued OpenSSL text when decryption
// fails, or with notWholeMessage (key kept) when it is not 24 bytes.
int unwrapSessionKey(EVP_PKEY *key, const std::vector<unsigned char> &wrapped, int failureCode,
                     const char *notWholeMessage);

// Splits a wrapped session key text "key@serial" and decodes both parts:
// false when either is missing or not base64.
bool splitWrappedKey(const char *text, std::vector<unsigned char> &key, std::vector<unsigned char> &serial);

// Replaces the session key by a recovered one: false (key unchanged) unless
// it is exactly 24 bytes.
bool storeSessionKey(const unsigned char *key, std::size_t length);

} // namespace zela
#endif

#endif
