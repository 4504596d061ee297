// cSha256 with its 64-bit message length, checked against OpenSSL's SHA-256.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cHex.h"
#include "Sha256Reference.h"
#include "cSha256.h"

namespace {

using orvane::test::digestOf;
using orvane::test::pseudoRandom;
using orvane::test::Reference;
using orvane::test::reference;
using orvane::test::Vec;

std::string hexOf(const cSha256& s)
{
    cHex h;
    if (!h.encode(s.bytesAddr(), s.bytesLength()))
        return {};
    return reinterpret_cast<const char*>(h.bytesAddr());
}


TEST(cSha256, KnownDigests)
{
    cSha256 s;
    // FIPS 180-4 examples and the empty message.
    EXPECT_TRUE(s.hash(nullptr, 0));
    EXPECT_EQ(hexOf(s), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    const std::string abc = "abc";
    EXPECT_TRUE(s.hash(reinterpret_cast<const unsigned char*>(abc.data()), 3));
    EXPECT_EQ(hexOf(s), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_TRUE(s.hash(reinterpret_cast<const unsigned char*>(two.data()), static_cast<int>(two.size())));
    EXPECT_EQ(hexOf(s), "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1");
}

class cSha256Sizes : public ::testing::TestWithParam<int> {};

// One padding block up to 55 bytes in the last block, two from 56.
TEST_P(cSha256Sizes, HashMatchesOpenSsl)
{
    const int n = GetParam();
    const Vec data = pseudoRandom(static_cast<std::size_t>(n), static_cast<unsigned>(n) + 1);
    cSha256 s;
    EXPECT_TRUE(s.hash(data.data(), n));
    EXPECT_EQ(s.bytesLength(), 32);
    EXPECT_EQ(digestOf(s), reference(data.data(), data.size()));
}

INSTANTIATE_TEST_SUITE_P(Lengths, cSha256Sizes,
                         ::testing::Values(0, 1, 3, 54, 55, 56, 57, 63, 64, 65, 118, 119, 120, 127, 128, 129, 191, 192,
                                           1000, 4109, 65536 + 55, 65536 + 56, 100003, 1 << 20));

TEST(cSha256, RandomSizesMatchOpenSsl)
{
    std::mt19937 gen(20240601);
    std::uniform_int_distribution<int> size(0, 300000);
    for (int i = 0; i < 40; ++i) {
        const int n = size(gen);
        const Vec data = pseudoRandom(static_cast<std::size_t>(n), static_cast<unsigned>(i));
        cSha256 s;
        ASSERT_TRUE(s.hash(data.data(), n));
        EXPECT_EQ(digestOf(s), reference(data.data(), data.size())) << "size " << n;
    }
}

class cSha256Chunks : public ::testing::TestWithParam<unsigned> {};

// update in pieces of any size gives the one-shot digest.
TEST_P(cSha256Chunks, UpdateInPieces)
{
    const unsigned chunk = GetParam();
    const Vec data = pseudoRandom(5000, chunk);
    cSha256 s;
    s.init();
    for (std::size_t at = 0; at < data.size(); at += chunk) {
        const std::size_t n = std::min<std::size_t>(chunk, data.size() - at);
        s.update(data.data() + at, static_cast<unsigned>(n));
    }
    s.final();
    EXPECT_EQ(digestOf(s), reference(data.data(), data.size()));
}

INSTANTIATE_TEST_SUITE_P(Pieces, cSha256Chunks, ::testing::Values(1u, 7u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 1000u));

TEST(cSha256, UpdateWithNothingChangesNothing)
{
    const Vec data = pseudoRandom(100, 3);
    cSha256 s;
    s.init();
    s.update(data.data(), 50);
    s.update(nullptr, 10); // absent source: nothing
    s.update(data.data() + 50, 0);
    s.update(data.data() + 50, 50);
    s.final();
    EXPECT_EQ(digestOf(s), reference(data.data(), data.size()));
}

TEST(cSha256, HashEmptiesTheDigestFirst)
{
    const Vec data = pseudoRandom(10, 4);
    cSha256 s;
    ASSERT_TRUE(s.hash(data.data(), 10));
    ASSERT_TRUE(s.hash(data.data(), 10));
    EXPECT_EQ(s.bytesLength(), 32);
    EXPECT_EQ(digestOf(s), reference(data.data(), 10));
}

TEST(cSha256, FinalAppendsToTheDigest)
{
    const Vec a = pseudoRandom(10, 5), b = pseudoRandom(70, 6);
    cSha256 s;
    s.init();
    s.update(a.data(), 10);
    s.final();
    s.init();
    s.update(b.data(), 70);
    s.final();
    ASSERT_EQ(s.bytesLength(), 64);
    Vec both = reference(a.data(), a.size());
    const Vec second = reference(b.data(), b.size());
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(digestOf(s), both);
}

TEST(cSha256, NegativeCountOrAbsentSourceHashesNothing)
{
    const Vec empty = reference(nullptr, 0);
    const Vec data{1, 2, 3};
    cSha256 s;
    EXPECT_TRUE(s.hash(data.data(), -1));
    EXPECT_EQ(digestOf(s), empty);
    EXPECT_TRUE(s.hash(nullptr, 5));
    EXPECT_EQ(digestOf(s), empty);
}

TEST(cSha256, DigestHexThroughCBytes)
{
    const std::string abc = "abc";
    cSha256 s;
    ASSERT_TRUE(s.hash(reinterpret_cast<const unsigned char*>(abc.data()), 3));
    cBytes text;
    ASSERT_TRUE(text.convertToHex(s.bytesAddr(), s.bytesLength()));
    EXPECT_STREQ(reinterpret_cast<const char*>(text.bytesAddr()),
                 "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

} // namespace
