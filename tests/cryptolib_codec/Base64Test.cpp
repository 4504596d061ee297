/*
 * Checks the base64 encoder and decoder at their edges with tables of small cases, then on larger
 * random data. For the tables, checkCases calls the codec on a prefilled buffer and compares the
 * code, the length and the whole buffer. The length parameter works both ways: it brings in the
 * room and takes back the size written or needed. The larger data go through base64Text and
 * base64Bytes and are compared with the original bytes and with the coreutils tool.
 */
#include "base64.h"

#include "Tools.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using orvane::test::base64Bytes;
using orvane::test::base64Text;
using orvane::test::runProcess;
using orvane::test::TempDir;
using orvane::test::writeFile;

// No copy is made, and the length is passed separately, so an input with a NUL inside reaches the
// codec whole.
const unsigned char* bytesOf(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

using Codec = int (*)(unsigned char*, int*, const unsigned char*, int);

// One call of a codec with the given room; the destination is filled with
// '#' beforehand, so untouched bytes show.
struct Case {
    const char* name;
    std::string input;
    // Serves as both the buffer's size and the length passed in, so an expected length equal to it
    // can mean that the codec left the value alone.
    int room;
    bool nullDestination;
    int rc;          // expected code
    int length;      // expected length after the call
    std::string out; // expected destination, all of it
};

// Encoder and decoder have the same signature, so one runner serves both tables.
void checkCases(Codec codec, const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out(c.room > 0 ? static_cast<size_t>(c.room) : 0, '#');
        int length = c.room;
        const int rc = codec(c.nullDestination ? nullptr : reinterpret_cast<unsigned char*>(out.data()), &length,
                             bytesOf(c.input), static_cast<int>(c.input.size()));
        EXPECT_EQ(c.rc, rc);
        EXPECT_EQ(c.length, length);
        // Comparing the whole buffer also catches bytes written beyond the reported length or
        // before a refusal.
        EXPECT_EQ(c.out, out);
    }
}

// The size asked for includes the closing NUL, but the length after success does not: "a" needs 5
// and reports 4. The query for "abcd" gives two groups, 8 characters, plus the NUL, so 9. Expected
// texts with a NUL are built with an explicit length, or they would end before it.
TEST(Base64Encode, SizesAndResults)
{
    checkCases(base64_encode,
               {
                   {"no bytes: nothing written, not even the NUL", "", 3, false, 0, 3, "###"},
                   {"one byte, room for the text but not the NUL", "a", 4, false, BASE64_BUFFER_TOO_SMALL, 5, "####"},
                   {"one byte, room for text and NUL", "a", 5, false, 0, 4, std::string("YQ==\0", 5)},
                   {"two bytes", "ab", 5, false, 0, 4, std::string("YWI=\0", 5)},
                   {"three bytes", "abc", 6, false, 0, 4, std::string("YWJj\0#", 6)},
                   {"size query", "abcd", 0, true, BASE64_BUFFER_TOO_SMALL, 9, ""},
                   {"high bytes", "\xff\xfe\xfd", 5, false, 0, 4, std::string("//79\0", 5)},
               });
}

// Room is counted as three bytes per group, whatever the padding: "YWJjZA==" asks for 6 although
// it holds 4 bytes. After success the length is exact. A refused character leaves length and
// buffer untouched even when a good group precedes it, as in "YWJj" and a tab, so nothing may be
// written before the whole text is checked. An incomplete last group is dropped without an error.
TEST(Base64Decode, SizesResultsAndRefusals)
{
    checkCases(base64_decode,
               {
                   {"full group", "YWJj", 3, false, 0, 3, "abc"},
                   {"one pad", "YWI=", 3, false, 0, 2, "ab#"},
                   {"two pads need room for three bytes", "YQ==", 2, false, BASE64_BUFFER_TOO_SMALL, 3, "##"},
                   {"two pads", "YQ==", 3, false, 0, 1, "a##"},
                   {"size query", "YWJjZA==", 0, true, BASE64_BUFFER_TOO_SMALL, 6, ""},
                   {"empty text", "", 4, false, 0, 4, "####"},
                   {"only line breaks", "\n\r\n", 4, false, 0, 4, "####"},
                   {"incomplete group with one pad", "QQ=", 3, false, 0, 0, "###"},
                   {"trailing incomplete group", "YWJjYW", 5, false, 0, 3, "abc##"},
                   {"lone carriage return", "YW\rJj", 3, false, BASE64_INVALID_CHARACTER, 3, "###"},
                   {"carriage return at the end", "YWJj\r", 3, false, BASE64_INVALID_CHARACTER, 3, "###"},
                   {"space", "YW Jj", 3, false, BASE64_INVALID_CHARACTER, 3, "###"},
                   {"tab", "YWJj\t", 3, false, BASE64_INVALID_CHARACTER, 3, "###"},
                   {"character above 127", "YWJ\xc3", 3, false, BASE64_INVALID_CHARACTER, 3, "###"},
                   {"NUL inside the length", std::string("YW\0j", 4), 3, false, BASE64_INVALID_CHARACTER, 3, "###"},
                   {"third pad", "Y===", 3, false, BASE64_INVALID_CHARACTER, 3, "###"},
                   {"two padded groups", "YQ==YQ==", 6, false, BASE64_INVALID_CHARACTER, 6, "######"},
                   {"letter after one pad", "YWI=YWJj", 6, false, BASE64_INVALID_CHARACTER, 6, "######"},
               });
}

// The generator is taken by reference, so successive calls continue its sequence instead of
// repeating the same bytes.
std::string randomBytes(size_t count, std::mt19937& random)
{
    // Drawn as int because the standard does not allow character types for this distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(count, '\0');
    for (char& b : bytes)
        b = static_cast<char>(byte(random));
    return bytes;
}

// A break follows every piece, including a shorter last one. The width must be above zero, or the
// loop would not advance.
std::string withLineBreaks(const std::string& text, size_t width, const std::string& lineBreak)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i += width)
        out += text.substr(i, width) + lineBreak;
    return out;
}

TEST(Base64Decode, LineBreaksEvery64CharactersAreSkipped)
{
    std::mt19937 random(7);
    const std::string bytes = randomBytes(500, random);
    // 500 bytes make 668 characters: ten lines of 64 and a last one of 28.
    const std::string text = base64Text(bytes);
    EXPECT_EQ(bytes, base64Bytes(withLineBreaks(text, 64, "\n")));
    // A carriage return is accepted here because a line feed follows it; the table above refuses
    // it alone.
    EXPECT_EQ(bytes, base64Bytes(withLineBreaks(text, 64, "\r\n")));
}

// The coreutils tool agrees on random data of every remainder and a few sizes;
// its own output, wrapped at 76 characters, decodes back to the data.
TEST(Base64RoundTrip, MatchesCoreutilsBase64)
{
    TempDir dir;
    std::mt19937 random(2024);
    // 57 bytes fill exactly one 76-character line of the tool's output and 58 spill into a second;
    // 48 bytes make 64 characters.
    for (size_t size : {1, 2, 3, 4, 5, 6, 47, 48, 49, 57, 58, 59, 1000, 4096, 65537}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string bytes = randomBytes(size, random);
        const std::string file = writeFile(dir.file("data"), bytes);

        // -w0 turns off wrapping and the final newline, so the output can be compared as it is.
        const auto unwrapped = runProcess({"base64", "-w0", file});
        ASSERT_EQ(0, unwrapped.status) << unwrapped.output;
        EXPECT_EQ(unwrapped.output, base64Text(bytes));

        const auto wrapped = runProcess({"base64", file});
        ASSERT_EQ(0, wrapped.status) << wrapped.output;
        EXPECT_EQ(bytes, base64Bytes(wrapped.output));
    }
}

} // namespace
