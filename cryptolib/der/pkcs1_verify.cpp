// PKCS#1 v1.5 verification against the signed data, with the digest
// algorithm found in the signature's DigestInfo.
#include <array>
#include <cstring>
#include <vector>

#include <mbedtls/md.h>

#include "der_entry.h"
#include "der_random.h"
#include "pkcs1_check.h"
#include "zela_der.h"

using namespace zela::der;

namespace {

// Decides whether an RSA signature block vouches for the given data. zela_pkcs1_verify checks its
// arguments, runs the RSA operation into a buffer of the key's size and hands that to
// zela_pkcs1_check_block, which strips the padding and picks a DigestInfo form by the length of
// what is left. The form's checker compares the fixed leading bytes, then hashes the data and
// compares digests. A recognised algorithm is reported through *algorithm even when the digest
// differs or is not verified.
constexpr std::size_t kMinKeyBytes = 16;
constexpr std::size_t kMaxKeyBytes = 1024;

// MD2, MD4 and MD5 share this DigestInfo; byte 13 names the algorithm.
constexpr unsigned char kMdForm[18] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                       0x86, 0xF7, 0x0D, 0x02, 0x00, 0x05, 0x00, 0x04, 0x10};
constexpr std::size_t kMdAlgorithmByte = 13;
constexpr unsigned char kSha1Form[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                         0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};

struct Sha2Form {
    unsigned char oidLast; // byte 14
    std::size_t digestLen;
    int algorithm;
    mbedtls_md_type_t md; // MBEDTLS_MD_NONE: recognised but not verified
};

constexpr std::array<Sha2Form, 4> kSha2Forms{{
    {0x04, 28, ZELA_SIG_SHA224, MBEDTLS_MD_SHA224},
    {0x01, 32, ZELA_SIG_SHA256, MBEDTLS_MD_SHA256},
    {0x02, 48, ZELA_SIG_SHA384, MBEDTLS_MD_NONE},
    {0x03, 64, ZELA_SIG_SHA512, MBEDTLS_MD_NONE},
}};

// The exact 19 leading bytes of a SHA-2 DigestInfo for a digest of
// digestLen bytes: the lengths at bytes 1 and 18 must be those of the
// algorithm the OID names.
std::array<unsigned char, 19> sha2Prefix(const Sha2Form &form)
{
    // Byte 1 counts what follows it: 17 more prefix bytes and the digest. SHA-256 gives 32 + 17 =
    // 49 (0x31) there and 32 (0x20) at byte 18. SHA-512 gives 81, still below 128, so the one-byte
    // length form fits the whole table.
    return {0x30,
            static_cast<unsigned char>(form.digestLen + 17),
            0x30,
            0x0D,
            0x06,
            0x09,
            0x60,
            0x86,
            0x48,
            0x01,
            0x65,
            0x03,
            0x04,
            0x02,
            form.oidLast,
            0x05,
            0x00,
            0x04,
            static_cast<unsigned char>(form.digestLen)};
}

int compareDigest(mbedtls_md_type_t md, const unsigned char *data, std::size_t dataLen, const unsigned char *expected)
{
    const mbedtls_md_info_t *info = mbedtls_md_info_from_type(md);
    unsigned char digest[MBEDTLS_MD_MAX_SIZE];
    // A library built without this digest gives a null info, and mbedtls_md then returns an error.
    // Leaving here matters: the size of a null info is 0, and comparing 0 bytes would count as a
    // match.
    if (const int rc = mbedtls_md(info, data, dataLen, digest))
        return rc;
    return std::memcmp(digest, expected, mbedtls_md_get_size(info)) == 0 ? 0 : ZELA_PKCS1_MISMATCH;
}

int checkMdFamily(const unsigned char *info, const unsigned char *data, std::size_t dataLen, int *algorithm)
{
    for (std::size_t i = 0; i < sizeof kMdForm; ++i)
        if (i != kMdAlgorithmByte && info[i] != kMdForm[i])
            return ZELA_PKCS1_UNKNOWN_FORM;
    // The other 17 bytes have matched, so this byte alone decides. MD2, MD4 and unlisted values
    // are answered without hashing the data.
    switch (info[kMdAlgorithmByte]) {
    case 5: *algorithm = ZELA_SIG_MD5; return compareDigest(MBEDTLS_MD_MD5, data, dataLen, info + sizeof kMdForm);
    case 4: *algorithm = ZELA_SIG_MD4; return ZELA_PKCS1_NOT_VERIFIED;
    case 2: *algorithm = ZELA_SIG_MD2; return ZELA_PKCS1_NOT_VERIFIED;
    default: *algorithm = ZELA_SIG_RAW; return ZELA_PKCS1_NOT_VERIFIED;
    }
}

int checkSha2(const unsigned char *info, std::size_t n, const unsigned char *data, std::size_t dataLen, int *algorithm)
{
    for (const Sha2Form &form : kSha2Forms) {
        const auto prefix = sha2Prefix(form);
        // The length test runs first, so the compare stays inside n. The four rows need 47, 51, 67
        // and 83 bytes; a SHA-256 OID over a 28-byte digest matches none of them.
        if (n != prefix.size() + form.digestLen || std::memcmp(info, prefix.data(), prefix.size()) != 0)
            continue;
        *algorithm = form.algorithm;
        if (form.md == MBEDTLS_MD_NONE)
            return ZELA_PKCS1_NOT_VERIFIED;
        return compareDigest(form.md, data, dataLen, info + prefix.size());
    }
    return ZELA_PKCS1_UNKNOWN_FORM;
}

} // namespace

int zela_pkcs1_check_block(const unsigned char *block, std::size_t len, const unsigned char *data, std::size_t dataLen,
                           int *algorithm)
{
    if (len < 2 || block[0] != 0x00 || block[1] != 0x01)
        return ZELA_PKCS1_BAD_PADDING;
    std::size_t at = 2;
    // In a 128-byte block holding a SHA-256 DigestInfo, at stops at 76 after 74 FF bytes, info
    // starts at byte 77 and n is 128 - 76 - 1 = 51.
    while (at < len && block[at] == 0xFF)
        ++at;
    if (at == len || block[at] != 0x00) // no separator before the block's end
        return ZELA_PKCS1_BAD_PADDING;
    const unsigned char *info = block + at + 1;
    const std::size_t n = len - at - 1;

    // A mismatch here falls through on purpose: data of, say, 35 bytes has the same length as a
    // SHA-1 DigestInfo and may still be signed through one.
    if (n == dataLen) {
        *algorithm = ZELA_SIG_RAW;
        if (n == 0 || std::memcmp(info, data, n) == 0)
            return 0;
    }
    // 18 + 16 = 34 here, 15 + 20 = 35 for SHA-1 and at least 47 for SHA-2: the lengths are
    // distinct, so n alone selects the checker.
    if (n == sizeof kMdForm + 16)
        return checkMdFamily(info, data, dataLen, algorithm);
    if (n == sizeof kSha1Form + 20) {
        if (std::memcmp(info, kSha1Form, sizeof kSha1Form) != 0)
            return ZELA_PKCS1_UNKNOWN_FORM;
        *algorithm = ZELA_SIG_SHA1;
        return compareDigest(MBEDTLS_MD_SHA1, data, dataLen, info + sizeof kSha1Form);
    }
    return checkSha2(info, n, data, dataLen, algorithm);
}

// signature carries no length of its own and must hold rsa->len bytes, the amount the RSA calls
// read. Mode 0 opens it with the public key, other values with the private key.
extern "C" int zela_pkcs1_verify(mbedtls_rsa_context *rsa, int mode, int *algorithm, int dataLen,
                                 const unsigned char *data, const unsigned char *signature)
{
    return guarded(
        [&] {
            if (rsa == nullptr || algorithm == nullptr || data == nullptr || signature == nullptr || dataLen < 0 ||
                rsa->len < kMinKeyBytes || rsa->len > kMaxKeyBytes)
                return int{ZELA_PKCS1_BAD_INPUT};
            std::vector<unsigned char> block(rsa->len);
            if (mode == 0) {
                if (const int rc = mbedtls_rsa_public(rsa, signature, block.data()))
                    return rc;
            } else {
                BlindingRandom random;
                if (random.status() != 0)
                    return random.status();
                if (const int rc =
                        mbedtls_rsa_private(rsa, BlindingRandom::generate, random.state(), signature, block.data()))
                    return rc;
            }
            if (rsa->padding != MBEDTLS_RSA_PKCS_V15)
                return int{ZELA_PKCS1_BAD_PADDING};
            return zela_pkcs1_check_block(block.data(), block.size(), data, static_cast<std::size_t>(dataLen),
                                          algorithm);
        },
        ZELA_PKCS1_BAD_INPUT);
}
