// The pieces of the legacy NB file readers and of ECDH that tests reach
// directly: the bounded DER header walk, the two-key triple DES and the
// concatenation key derivation.
#ifndef DIALOGHOST_TOOLKIT_QZXCRYPTNB_H
#define DIALOGHOST_TOOLKIT_QZXCRYPTNB_H

#include "orvane/DesCore.h"

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

// Expected tag that accepts any tag number.
constexpr int kNbAnyTag = 160;

// Header flags of qzxASN1_get_object.
constexpr int kQzxConstructed = 0x20;
constexpr int kQzxIndefinite = 0x01;
constexpr int kQzxHeaderError = 0x80;

// Reads one element header within limit bytes. Returns the constructed bit
// (0x20) plus 1 for an indefinite length, or 0x80 when the header cannot be
// read within the limit; the cursor moves past the header only on success.
int qzxASN1_get_object(const unsigned char** cursor, long* length, int* tag, int* cls, long limit);
// 1, or 0 when the length cannot be read within limit bytes.
int qzxasn1_get_length(const unsigned char** cursor, int* indefinite, long* length, long limit);
// 0, or -1 when the header cannot be read, its tag number is not the
// expected one (kNbAnyTag accepts any) or its contents run past the limit.
// With skip positive the cursor moves past the contents, else to their
// start.
int checkNBFormat(const unsigned char** cursor, long limit, int expectedTag, int skip, long* length);

// One DES block given as two little-endian 32-bit words of its bytes;
// direction 1 encrypts, 0 decrypts.
void procBlock(std::uint32_t left, std::uint32_t right, std::uint32_t out[2], const orvane::des::Schedule& schedule,
               int direction);
void init2(const unsigned char key[8], orvane::des::Schedule& schedule);
// Two-key triple DES (K1, K2, K1) in CBC mode, decrypting whole blocks of
// length; key holds K1 then K2, iv ends as the last encrypted block. 0.
int cbc_decrypt_2k(const unsigned char key[16], unsigned char iv[8], unsigned char* plain,
                   const unsigned char* encrypted, std::size_t length);

// The concatenation KDF of NIST SP 800-56A: 1 success, 0 failure.
int qzxECDH_KDF_NIST(unsigned char* out, std::size_t outLength, const unsigned char* z, std::size_t zLength,
                     const unsigned char* otherInfo, std::size_t otherInfoLength, const EVP_MD* digest);

#endif
