// Hashing and the base64 exports through the library, cross-checked with
// openssl and coreutils base64.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "zela_test_util.h"

namespace orvane::test {
namespace {

// Test helpers produce repeatable input and put it in a temporary folder, where the command line
// tools can read the same bytes the library gets. The digest tests then compare the library's
// stored base64 digest with a tool's, and check that a refused call leaves that stored digest
// alone. The codec tests call both base64 directions through one function pointer type, first with
// fixed edge cases and then in round trips. A codec takes the room in its length argument and
// hands back the length through it, so a null destination serves as a size query.
const unsigned char *bytesOf(const std::string &text)
{
    return reinterpret_cast<const unsigned char *>(text.data());
}

// The same seed gives the same bytes on every run, so a failure can be repeated. The bytes can
// include zeros, so callers must pass the length along.
std::string randomBytes(size_t length, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(length, '\0');
    for (char &c : bytes)
        c = static_cast<char>(generator() & 0xff);
    return bytes;
}

class ZelaToolTest : public ZelaTest {
protected:
    std::string write(const std::string &name, const std::string &content) const
    {
        const std::string path = dir_.file(name);
        // The temporary stream is closed at the end of this statement, so the content is flushed
        // before another process opens the file.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // openssl dgst -<digest> -binary | base64
    std::string opensslDigest(const std::string &data, const std::string &digest) const
    {
        const std::string in = write("data", data);
        const std::string out = dir_.file("digest");
        runChecked({"openssl", "dgst", "-" + digest, "-binary", "-out", out, in});
        // With -w0 the text has no line breaks, so it compares directly with the library's
        // single-line digest.
        return runChecked({"base64", "-w0", out});
    }

    TempDir dir_{"zela-tool"};
};

TEST_F(ZelaToolTest, HashMatchesOpenssl)
{
    const struct {
        int algorithm;
        // Numbers 0 and 7 show that values other than 1 and 2 are answered with SHA-256 too.
        const char *digest;
    } algorithms[] = {{1, "sha1"}, {2, "sha256"}, {0, "sha256"}, {7, "sha256"}};
    for (const std::string &data : {std::string("abc"), randomBytes(1000, 1)}) {
        for (const auto &a : algorithms) {
            SCOPED_TRACE(a.algorithm);
            // Stops here on failure, since the getter would still return the digest of an earlier
            // round.
            ASSERT_EQ(0, ZELA_Hash(bytesOf(data), static_cast<int>(data.size()), a.algorithm));
            EXPECT_EQ(0, ZELA_GetErrorCode());
            EXPECT_EQ(opensslDigest(data, a.digest), ZELA_GetHashedData());
        }
    }
}

TEST_F(ZelaToolTest, FailedHashKeepsTheLastDigest)
{
    ASSERT_EQ(0, ZELA_Hash(bytesOf("abc"), 3, 1));
    const std::string sha1 = "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=";
    ASSERT_EQ(sha1, ZELA_GetHashedData());

    const struct {
        const unsigned char *data;
        int length;
        const char *message;
    } cases[] = {
        {bytesOf("abc"), 0, "no hash data Size!!"},
        {bytesOf("abc"), -1, "no hash data Size!!"},
        {nullptr, 3, "no hash data!!"},
    };
    for (const auto &c : cases) {
        // Asks for algorithm 2 while a SHA-1 digest is stored, so a digest wrongly replaced would
        // show up as a different text.
        EXPECT_EQ(0x9024, ZELA_Hash(c.data, c.length, 2));
        EXPECT_EQ(0x9024, ZELA_GetErrorCode());
        EXPECT_STREQ(c.message, ZELA_GetErrorMsg());
        EXPECT_EQ(sha1, ZELA_GetHashedData());
    }
    // The file digest does nothing and answers the code of the call before.
    EXPECT_EQ(0x9024, ZELA_HashFile("/etc/hostname", 1));
    EXPECT_EQ(sha1, ZELA_GetHashedData());

    unsigned char digest[32];
    EXPECT_EQ(0x9024, SHA256Digest(nullptr, 3, digest));
    EXPECT_STREQ("no hash data!!", getErrMsg());
}

using Codec = int (*)(unsigned char *, int *, const unsigned char *, int);

TEST_F(ZelaToolTest, Base64ExportsEdgeCases)
{
    const struct {
        const char *name;
        Codec codec;
        std::string input;
        int room;
        int rc;
        int length;
        // Encoding "a" needs 5 bytes of room with the NUL but reports 4 on success, so the
        // expected text is built with an explicit length of 5 to keep that NUL.
        std::string out; // the destination after the call, all of it
    } cases[] = {
        {"encode nothing", base64_encode, "", 3, 0, 3, "###"},
        {"encode, no room for the NUL", base64_encode, "a", 4, 16, 5, "####"},
        {"encode one byte", base64_encode, "a", 5, 0, 4, std::string("YQ==\0", 5)},
        {"encode abc", base64_encode, "abc", 5, 0, 4, std::string("YWJj\0", 5)},
        {"decode size query", base64_decode, "YWJj", 0, 16, 3, ""},
        {"decode CR LF lines", base64_decode, "YWJj\r\nYWJj\nYQ==", 9, 0, 7, "abcabca##"},
        {"decode lone CR", base64_decode, "YW\rJj", 8, 18, 8, "########"},
        {"decode space", base64_decode, "YW Jj", 8, 18, 8, "########"},
        {"decode incomplete group", base64_decode, "YW=", 8, 0, 0, "########"},
        {"decode two padded groups", base64_decode, "YQ==YQ==", 8, 18, 8, "########"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The filler shows which bytes the codec wrote: decoding 7 bytes into a room of 9 leaves
        // two marks at the end.
        std::string out(static_cast<size_t>(c.room), '#');
        int length = c.room;
        unsigned char *destination = c.room > 0 ? reinterpret_cast<unsigned char *>(out.data()) : nullptr;
        EXPECT_EQ(c.rc, c.codec(destination, &length, bytesOf(c.input), static_cast<int>(c.input.size())));
        EXPECT_EQ(c.length, length);
        EXPECT_EQ(c.out, out);
    }
}

// One pass through a codec of the library, sized with a first call that
// has a null destination.
std::string throughLibrary(Codec codec, const std::string &input)
{
    int room = 0;
    // The result is not checked because a size query answers 16, not 0, even though it sets the
    // length.
    codec(nullptr, &room, bytesOf(input), static_cast<int>(input.size()));
    std::string output(static_cast<size_t>(room), '\0');
    int length = room;
    EXPECT_EQ(0, codec(reinterpret_cast<unsigned char *>(output.data()), &length, bytesOf(input),
                       static_cast<int>(input.size())));
    // Drops what the sizing call counted beyond the result: one byte encodes into a room of 5 but
    // a length of 4, without the NUL.
    output.resize(static_cast<size_t>(length));
    return output;
}

TEST_F(ZelaToolTest, Base64RoundTripsAgainstCoreutils)
{
    // Lengths 1 to 3 cover two, one and no padding characters. 48 bytes fill exactly one
    // 64-character line, so 47 and 49 fall on either side of the line break.
    for (size_t length : {1U, 2U, 3U, 4U, 47U, 48U, 49U, 1000U}) {
        SCOPED_TRACE(length);
        const std::string bytes = randomBytes(length, static_cast<unsigned>(length));
        const std::string file = write("bytes", bytes);
        const std::string text = runChecked({"base64", "-w0", file});
        EXPECT_EQ(text, throughLibrary(base64_encode, bytes));
        EXPECT_EQ(bytes, throughLibrary(base64_decode, text));
        // Lines of 64 characters decode to the same bytes.
        EXPECT_EQ(bytes, throughLibrary(base64_decode, runChecked({"base64", "-w64", file})));
    }
}

} // namespace
} // namespace orvane::test
