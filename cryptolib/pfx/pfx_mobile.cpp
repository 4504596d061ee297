// The loaded PFX's key and certificate for a mobile device: one binary
// record, encrypted with three-key triple DES (CBC, zero IV) under
// SHA-1(load password) followed by the four-letter key suffix, in base64.
//
// Record (big-endian, B key bits, K = B / 8, H = B / 16):
//   "ZELA" | B (4) | e (4) | n (K) | p q dP dQ qInv (H each) | d (K)
//   | L1 (4) CN | L2 (4) serial | SHA-1 of the DER (20)
//   | notBefore (14 digits) | notAfter (14 digits) | L3 (4) DER
// A record whose length is not a multiple of 8 is completed with
// 8 - (N mod 8) bytes of that value; otherwise nothing is added.
#include "pfx/pfx.h"
#include "pfx/pfx_state.h"

#include "engine/engine_state.h"
#include "orvane/Hex.h"

#include <mbedtls/des.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

namespace zela::pfx {
namespace {

using BnPtr = orvane::OsslPtr<BIGNUM, BN_clear_free>;

constexpr std::size_t kTdesKeyLength = 24;
constexpr std::size_t kBlock = 8;
constexpr std::size_t kTimeDigits = 14;

// The results of encryptTripDES.
enum TripDesResult { kTripDesDone = 0, kNoKey = 1, kNoData = 2, kNoLength = 3, kNoRoom = 5 };

struct Des3Context {
    Des3Context() { mbedtls_des3_init(&ctx); }
    ~Des3Context() { mbedtls_des3_free(&ctx); }
    Des3Context(const Des3Context &) = delete;
    Des3Context &operator=(const Des3Context &) = delete;
    mbedtls_des3_context ctx;
};

// Encrypts length bytes (padded as the record is) into output, whose room
// *outputLength gives; *outputLength becomes the bytes written.
int encryptTripDES(const unsigned char *data, std::size_t length, const unsigned char *key, unsigned char *output,
                   std::size_t *outputLength)
{
    if (key == nullptr)
        return kNoKey;
    if (data == nullptr)
        return kNoData;
    if (length == 0)
        return kNoLength;
    const std::size_t pad = length % kBlock == 0 ? 0 : kBlock - length % kBlock;
    if (*outputLength < length + pad)
        return kNoRoom;
    orvane::SecretBytes padded(data, data + length);
    padded.insert(padded.end(), pad, static_cast<unsigned char>(pad));
    Des3Context des;
    unsigned char iv[kBlock] = {};
    if (mbedtls_des3_set3key_enc(&des.ctx, key) != 0 ||
        mbedtls_des3_crypt_cbc(&des.ctx, MBEDTLS_DES_ENCRYPT, padded.size(), iv, padded.data(), output) != 0)
        return kNoKey;
    *outputLength = padded.size();
    return kTripDesDone;
}

void putLength(orvane::SecretBytes &record, std::size_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        record.push_back(static_cast<unsigned char>((value >> shift) & 0xff));
}

void putBytes(orvane::SecretBytes &record, const unsigned char *bytes, std::size_t length)
{
    record.insert(record.end(), bytes, bytes + length);
}

// A key part at its fixed width, left-padded with zeros: false when the
// key lacks it or it does not fit.
bool putPart(orvane::SecretBytes &record, const EVP_PKEY *key, const char *name, std::size_t width)
{
    BIGNUM *raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1)
        return false;
    const BnPtr value(raw);
    const std::size_t at = record.size();
    record.resize(at + width);
    return BN_bn2binpad(value.get(), record.data() + at, static_cast<int>(width)) == static_cast<int>(width);
}

// The key block: magic, sizes and the RSA parts. False when the key is not
// an RSA key with all its parts.
bool putKey(orvane::SecretBytes &record, const EVP_PKEY *key)
{
    const int bits = EVP_PKEY_get_bits(key);
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || bits <= 0 || bits % 16 != 0)
        return false;
    const std::size_t k = static_cast<std::size_t>(bits) / 8;
    const std::size_t h = k / 2;
    putBytes(record, reinterpret_cast<const unsigned char *>("ZELA"), 4);
    putLength(record, static_cast<std::size_t>(bits));
    return putPart(record, key, OSSL_PKEY_PARAM_RSA_E, 4) && putPart(record, key, OSSL_PKEY_PARAM_RSA_N, k) &&
           putPart(record, key, OSSL_PKEY_PARAM_RSA_FACTOR1, h) &&
           putPart(record, key, OSSL_PKEY_PARAM_RSA_FACTOR2, h) &&
           putPart(record, key, OSSL_PKEY_PARAM_RSA_EXPONENT1, h) &&
           putPart(record, key, OSSL_PKEY_PARAM_RSA_EXPONENT2, h) &&
           putPart(record, key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, h) && putPart(record, key, OSSL_PKEY_PARAM_RSA_D, k);
}

// A hexadecimal digit of either case; any other character counts as 0.
int hexValue(char c)
{
    return std::max(0, orvane::hexDigitValue(c));
}

// Two hexadecimal digits of either case per byte.
std::vector<unsigned char> hexBytes(const std::string &text)
{
    std::vector<unsigned char> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(hexValue(text[2 * i]) * 16 + hexValue(text[2 * i + 1]));
    return bytes;
}

// The certificate part, from the loaded certificate's fields.
void putCertificate(orvane::SecretBytes &record, const CertFields &fields)
{
    putLength(record, fields.commonName.size());
    putBytes(record, reinterpret_cast<const unsigned char *>(fields.commonName.data()), fields.commonName.size());
    const std::vector<unsigned char> serial = hexBytes(fields.serial);
    putLength(record, serial.size());
    putBytes(record, serial.data(), serial.size());
    const std::vector<unsigned char> der = decodeBase64Text(fields.base64.c_str());
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(der.data(), der.size(), digest);
    putBytes(record, digest, sizeof digest);
    for (const std::string *time : {&fields.notBefore, &fields.notAfter}) {
        std::string digits = time->substr(0, kTimeDigits);
        digits.resize(kTimeDigits, '0');
        putBytes(record, reinterpret_cast<const unsigned char *>(digits.data()), kTimeDigits);
    }
    putLength(record, der.size());
    putBytes(record, der.data(), der.size());
}

// SHA-1 of the load password, then the suffix: false without the suffix.
bool recordKey(orvane::SecretBytes &key)
{
    const std::optional<std::string> suffix = mobileKeySuffix();
    if (!suffix)
        return false;
    const orvane::SecretString &password = state().pfxPassword;
    key.resize(SHA_DIGEST_LENGTH);
    SHA1(reinterpret_cast<const unsigned char *>(password.data()), password.size(), key.data());
    putBytes(key, reinterpret_cast<const unsigned char *>(suffix->data()), suffix->size());
    return key.size() == kTdesKeyLength;
}

int exportMobile()
{
    reset();
    PfxState &s = state();
    orvane::SecretBytes record;
    if (!s.SignerKey || !s.SignerCert || !s.fields || !putKey(record, s.SignerKey.get()))
        return fail(kMobileNothingLoaded);
    putCertificate(record, *s.fields);
    orvane::SecretBytes key;
    std::vector<unsigned char> ciphertext(record.size() * 2);
    std::size_t length = ciphertext.size();
    if (!recordKey(key) ||
        encryptTripDES(record.data(), record.size(), key.data(), ciphertext.data(), &length) != kTripDesDone)
        return fail(kMobileEncrypt);
    s.mobileCert = base64Text(ciphertext.data(), length);
    return 0;
}

} // namespace
} // namespace zela::pfx

using namespace zela::pfx;

extern "C" int PFX_ExportMobileFromPfx(void)
{
    return guarded(kMobileEncrypt, [] { return exportMobile(); });
}

extern "C" const char *PFX_getMobileCert(void)
{
    return zela::plainEntry<const char *>([]() -> const char * { return state().mobileCert.c_str(); });
}
