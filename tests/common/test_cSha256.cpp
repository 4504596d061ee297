// cSha256 with its 64-bit message length, checked against OpenSSL's SHA-256.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/mman.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cHex.h"
#include "cSha256.h"
#include "orvane/OpenSslPtr.h"

namespace {

using Vec = std::vector<unsigned char>;

using MdCtx = orvane::OsslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;

// A streaming reference digest.
class Reference {
public:
    Reference() : ctx_(EVP_MD_CTX_new()) { EXPECT_EQ(EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr), 1); }
    void update(const unsigned char* p, std::size_t n) { EXPECT_EQ(EVP_DigestUpdate(ctx_.get(), p, n), 1); }
    Vec final()
    {
        Vec out(32);
        unsigned int len = 0;
        EXPECT_EQ(EVP_DigestFinal_ex(ctx_.get(), out.data(), &len), 1);
        out.resize(len);
        return out;
    }

private:
    MdCtx ctx_;
};

Vec reference(const unsigned char* p, std::size_t n)
{
    Reference r;
    r.update(p, n);
    return r.final();
}

Vec digestOf(const cSha256& s)
{
    if (s.bytesAddr() == nullptr)
        return {};
    return Vec(s.bytesAddr(), s.bytesAddr() + s.bytesLength());
}

std::string hexOf(const cSha256& s)
{
    cHex h;
    if (!h.encode(s.bytesAddr(), s.bytesLength()))
        return {};
    return reinterpret_cast<const char*>(h.bytesAddr());
}

Vec pseudoRandom(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    Vec v(n);
    for (auto& b : v)
        b = static_cast<unsigned char>(gen());
    return v;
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

// The length is counted in 64 bits: beyond 536870911 bytes (2^32 bits) the
// digest still matches. Pieces of 1 MiB plus an odd tail, streamed.
TEST(cSha256, BeyondFourGigabitsStreamed)
{
    const Vec chunk = pseudoRandom(1 << 20, 7);
    const std::size_t chunks = 513; // 513 MiB > 536870911 bytes
    const Vec tail = pseudoRandom(77, 8);
    cSha256 s;
    Reference r;
    s.init();
    for (std::size_t i = 0; i < chunks; ++i) {
        s.update(chunk.data(), static_cast<unsigned>(chunk.size()));
        r.update(chunk.data(), chunk.size());
    }
    s.update(tail.data(), static_cast<unsigned>(tail.size()));
    r.update(tail.data(), tail.size());
    s.final();
    EXPECT_EQ(digestOf(s), r.final());
}

// The same through hash() in one call of 2^29 bytes, the first length whose
// bit count no longer fits 32 bits (zero pages of an anonymous mapping, so no
// memory is committed).
TEST(cSha256, BeyondFourGigabitsInOneCall)
{
    for (const std::size_t n : {std::size_t{536870912}}) {
        void* map = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(map, MAP_FAILED);
        const auto* zeros = static_cast<const unsigned char*>(map);
        cSha256 s;
        EXPECT_TRUE(s.hash(zeros, static_cast<int>(n)));
        EXPECT_EQ(digestOf(s), reference(zeros, n)) << n;
        ::munmap(map, n);
    }
}

} // namespace
