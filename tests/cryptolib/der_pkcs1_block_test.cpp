// The check of opened PKCS#1 v1.5 blocks: which DigestInfo forms are taken,
// and that forms whose lengths disagree with their OID are refused.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>

#include "der_test_util.h"
#include "pkcs1_check.h"

namespace orvane::test {
namespace {

// DigestInfo prefixes of RFC 8017, section 9.2, note 1.
const Bytes kMd5Prefix = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                          0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
// The prefix is 15 bytes and the digest 20, so the outer length 0x21 (33) counts the 35 bytes less
// the two of the outer header. The last OID byte, 0x1a, sits at index 10, which a test below
// overwrites.
const Bytes kSha1Prefix = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};

// The OID's last byte and the digest length are separate arguments, so a test can also build forms
// in which the two disagree. The prefix is 19 bytes, 17 of them after the outer header: for 32
// digest bytes the outer length is 49, or 0x31.
Bytes sha2Prefix(unsigned char oidLast, unsigned char digestLen)
{
    return {0x30,     static_cast<unsigned char>(digestLen + 17),
            0x30,     0x0d,
            0x06,     0x09,
            0x60,     0x86,
            0x48,     0x01,
            0x65,     0x03,
            0x04,     0x02,
            oidLast,  0x05,
            0x00,     0x04,
            digestLen};
}

Bytes digestOf(const EVP_MD *md, const Bytes &data)
{
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
    out.resize(len);
    return out;
}

Bytes concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// 00 01 FF .. FF 00 payload, 256 bytes in all.
Bytes padded(const Bytes &payload, unsigned char type = 0x01)
{
    Bytes block{0x00, type};
    // The 3 stands for the two leading bytes and the closing 00. A 51-byte SHA-256 form gets 202
    // filler bytes; a payload over 253 bytes would wrap the unsigned count.
    block.insert(block.end(), 256 - 3 - payload.size(), 0xFF);
    block.push_back(0x00);
    return concat(block, payload);
}

struct BlockCase {
    std::string name;
    Bytes block;
    int code;
    int algorithm; // -1: left unchanged
};

TEST(Pkcs1BlockTest, DigestInfoForms)
{
    Bytes data(100);
    // The 100 bytes match no DigestInfo length in use here (34, 35, 47, 51, 67 or 83), so the raw
    // case cannot be taken for one of them.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    const Bytes sha224 = digestOf(EVP_sha224(), data);
    const Bytes sha256 = digestOf(EVP_sha256(), data);
    Bytes md4Form = concat(kMd5Prefix, digestOf(EVP_md5(), data));
    // Index 13 is the last OID byte. The MD5 digest and all lengths stay as they were, so the
    // three variants differ from a valid form in this byte alone.
    md4Form[13] = 4;
    Bytes md2Form = md4Form;
    md2Form[13] = 2;
    Bytes otherMdForm = md4Form;
    otherMdForm[13] = 9;
    Bytes badSha1Oid = concat(kSha1Prefix, digestOf(EVP_sha1(), data));
    badSha1Oid[10] = 0x1b;
    Bytes noSeparator{0x00, 0x01};
    // The block has its full 256 bytes, but no 00 ever ends the filler.
    noSeparator.insert(noSeparator.end(), 254, 0xFF);
    Bytes wrongFirst = padded(data);
    wrongFirst[0] = 0x01;
    // This block is only 3 + 51 = 54 bytes long, yet the table expects the same result as for the
    // padded SHA-256 form.
    Bytes noFiller = concat({0x00, 0x01, 0x00}, concat(sha2Prefix(1, 32), sha256));

    // A SHA-256 OID whose lengths claim 28 digest bytes: the SHA-224 digest
    // would match and four bytes would go unchecked.
    Bytes shortClaim = concat(sha2Prefix(1, 28), concat(sha224, {1, 2, 3, 4}));
    // A SHA-224 OID claiming 32 bytes in a 47-byte form.
    Bytes longClaim = concat(sha2Prefix(4, 32), Bytes(28, 0));

    // Codes 0x471 and 0x460 still report the algorithm, since the form was recognised; 0x410 and
    // 0x470 leave it at -1 in this table.
    const BlockCase cases[] = {
        {"md5", padded(concat(kMd5Prefix, digestOf(EVP_md5(), data))), 0, 4},
        {"sha1", padded(concat(kSha1Prefix, digestOf(EVP_sha1(), data))), 0, 5},
        {"sha224", padded(concat(sha2Prefix(4, 28), sha224)), 0, 14},
        {"sha256", padded(concat(sha2Prefix(1, 32), sha256)), 0, 11},
        {"sha384", padded(concat(sha2Prefix(2, 48), digestOf(EVP_sha384(), data))), 0x471, 12},
        {"sha512", padded(concat(sha2Prefix(3, 64), digestOf(EVP_sha512(), data))), 0x471, 13},
        {"raw", padded(data), 0, 0},
        {"md4", padded(md4Form), 0x471, 3},
        {"md2", padded(md2Form), 0x471, 2},
        {"other md", padded(otherMdForm), 0x471, 0},
        {"sha256 of other data", padded(concat(sha2Prefix(1, 32), digestOf(EVP_sha256(), Bytes(100, 1)))), 0x460, 11},
        {"no filler bytes", noFiller, 0, 11},
        {"encryption padding", padded(concat(sha2Prefix(1, 32), sha256), 0x02), 0x410, -1},
        {"no separator", noSeparator, 0x410, -1},
        {"first byte", wrongFirst, 0x410, -1},
        {"sha256 oid, 28 bytes", padded(shortClaim), 0x470, -1},
        {"sha224 oid, 32 bytes", padded(longClaim), 0x470, -1},
        {"sha1 wrong oid", padded(badSha1Oid), 0x470, -1},
        {"unknown length", padded(Bytes(40, 0x30)), 0x470, -1},
    };
    for (const BlockCase &c : cases) {
        // Set anew for each case, so that a value left by the previous block cannot pass for this
        // one's.
        int algorithm = -1;
        EXPECT_EQ(c.code, zela_pkcs1_check_block(c.block.data(), c.block.size(), data.data(), data.size(), &algorithm))
            << c.name;
        EXPECT_EQ(c.algorithm, algorithm) << c.name;
    }
}

TEST(Pkcs1BlockTest, RawDataOfAnotherLengthOrValue)
{
    const Bytes data(36, 0x42);
    Bytes other = data;
    // Only the last byte differs, so the comparison has to reach the end of the data to refuse the
    // block.
    other[35] ^= 1;
    int algorithm = -1;
    const Bytes block = padded(other);
    EXPECT_EQ(0x470, zela_pkcs1_check_block(block.data(), block.size(), data.data(), data.size(), &algorithm));
    EXPECT_EQ(0, algorithm); // the raw comparison was made
}

} // namespace
} // namespace orvane::test
