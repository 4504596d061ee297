/*
 * Runs the toolkit's incremental digests against the openssl command line and pins down the
 * results for bad calls. A digest lives in one handle: init creates it, updates feed it, and the
 * final call that succeeds gives out the bytes and ends the handle. hashWith goes through that
 * whole sequence, so it serves both as the subject of the openssl comparison and as the reference
 * for the caller-buffer test. The trace test empties the collected trace text first, so that what
 * it reads back comes from its own calls.
 */
#include "ToolkitTestSupport.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include "orvane/Random.h"

#include <string>

namespace {

using orvane::test::OwnedBlob;

std::string hashWith(uint32_t algorithm, const std::string& data)
{
    CryptHandle* hash = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ(QZXCrypt_HashInit(&hash, algorithm), QZX_OK);
    // Two updates: the digest runs over both.
    const std::size_t half = data.size() / 2;
    EXPECT_EQ(
        QZXCrypt_HashUpdate(hash, reinterpret_cast<const unsigned char*>(data.data()), static_cast<uint32_t>(half), 0),
        QZX_OK);
    // The second part takes the remainder, so odd sizes lose nothing: "abc" goes in as 1 byte and
    // then 2.
    EXPECT_EQ(QZXCrypt_HashUpdate(hash, reinterpret_cast<const unsigned char*>(data.data()) + half,
                                  static_cast<uint32_t>(data.size() - half), 0),
              QZX_OK);
    OwnedBlob digest;
    EXPECT_EQ(QZXCrypt_HashFinal(hash, 0, &digest), QZX_OK);
    return digest.str();
}

TEST(ToolkitHash, DigestsEqualOpenssl)
{
    orvane::test::TempDir dir;
    std::string data(100000, '\0');
    orvane::randomBytes(data.data(), data.size());
    orvane::test::writeFile(dir.file("data"), data);
    // Selectors 0 and 2 must both give SHA-1, and 0x10004 the same SHA-256 as 4.
    const struct {
        uint32_t algorithm;
        const char* name;
    } cases[] = {{0, "sha1"},   {1, "md5"},    {2, "sha1"},   {3, "sha224"},
                 {4, "sha256"}, {5, "sha384"}, {6, "sha512"}, {0x10004, "sha256"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.algorithm);
        orvane::test::opensslSays(
            {"dgst", std::string("-") + c.name, "-binary", "-out", dir.file("digest"), dir.file("data")});
        EXPECT_EQ(hashWith(c.algorithm, data), orvane::test::readFileOrThrow(dir.file("digest")));
    }
}

TEST(ToolkitHash, SmallBlobKeepsTheRunningDigest)
{
    CryptHandle* hash = nullptr;
    EXPECT_EQ(QZXCrypt_HashInit(&hash, 7), QZX_BAD_ARGUMENT);
    EXPECT_EQ(hash, nullptr);
    EXPECT_EQ(QZXCrypt_HashInit(nullptr, 4), QZX_BAD_ARGUMENT);

    ASSERT_EQ(QZXCrypt_HashInit(&hash, 4), QZX_OK);
    ASSERT_EQ(QZXCrypt_HashUpdate(hash, reinterpret_cast<const unsigned char*>("abc"), 3, 0), QZX_OK);
    unsigned char small[16];
    CryptBlob tooSmall{sizeof small, small};
    // The refusal changes length from the 16 offered to the 32 needed and must leave the handle
    // usable, since the last call below still finishes this digest.
    EXPECT_EQ(QZXCrypt_HashFinal(hash, 0, &tooSmall), QZX_BUFFER_TOO_SMALL);
    EXPECT_EQ(tooSmall.length, 32u);
    EXPECT_EQ(QZXCrypt_HashFinal(hash, 0, nullptr), QZX_BAD_ARGUMENT);
    unsigned char room[32];
    CryptBlob fits{sizeof room, room};
    ASSERT_EQ(QZXCrypt_HashFinal(hash, 0, &fits), QZX_OK); // frees the handle
    EXPECT_EQ(orvane::test::bytesOf(fits), hashWith(4, "abc"));
}

TEST(ToolkitHash, HandleChecksAreTraced)
{
    orvane::test::Traces::take();
    int object = 0;
    // The object is a plain int, so the kind has to be refused before the object is used as a
    // digest.
    CryptHandle other{QZX_KIND_CERTIFICATE, &object, nullptr, nullptr};
    EXPECT_EQ(QZXCrypt_HashUpdate(nullptr, nullptr, 0, 0), QZX_BAD_ARGUMENT);
    EXPECT_EQ(QZXCrypt_HashUpdate(&other, nullptr, 0, 0), QZX_KIND_MISMATCH);
    OwnedBlob out;
    EXPECT_EQ(QZXCrypt_HashFinal(&other, 0, &out), QZX_KIND_MISMATCH);
    const std::string traces = orvane::test::Traces::take();
    EXPECT_NE(traces.find(" DEBUG QZXCrypt "), std::string::npos) << traces;
    EXPECT_NE(traces.find(" QZXCrypt_HashUpdate hHash is NULL\n"), std::string::npos) << traces;
    EXPECT_NE(traces.find(" QZXCrypt_HashUpdate hHash type mismatch\n"), std::string::npos) << traces;
    EXPECT_NE(traces.find(" QZXCrypt_HashFinal hHash type mismatch\n"), std::string::npos) << traces;
}

} // namespace
