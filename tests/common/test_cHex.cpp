// cHex.
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cHex.h"

namespace {

using Vec = std::vector<unsigned char>;

Vec result(const cHex& h)
{
    if (h.bytesAddr() == nullptr)
        return {};
    return Vec(h.bytesAddr(), h.bytesAddr() + h.bytesLength());
}

struct EncodeCase {
    const char* name;
    Vec src;
    int n;
    bool absentSrc;
    bool ok;
    const char* text;
};

void PrintTo(const EncodeCase& c, std::ostream* os)
{
    *os << orvane::test::testName(c.name);
}

class cHexEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(cHexEncode, Table)
{
    const EncodeCase& c = GetParam();
    cHex h;
    ASSERT_TRUE(h.decode("FFFF")); // a previous result is always replaced
    EXPECT_EQ(h.encode(c.absentSrc ? nullptr : c.src.data(), c.n), c.ok);
    if (c.ok) {
        EXPECT_STREQ(reinterpret_cast<const char*>(h.bytesAddr()), c.text);
        EXPECT_EQ(h.bytesLength(), static_cast<int>(std::string(c.text).size()));
    } else {
        EXPECT_EQ(h.bytesLength(), 0);
        EXPECT_EQ(h.bytesAddr(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, cHexEncode,
                         ::testing::Values(EncodeCase{"Pair0AFF", {0x0A, 0xFF}, 2, false, true, "0AFF"},
                                           EncodeCase{"OneByte", {0x00}, 1, false, true, "00"},
                                           EncodeCase{"Letters", {0xAB, 0xCD, 0xEF}, 3, false, true, "ABCDEF"},
                                           EncodeCase{"ZeroCount", {1}, 0, false, false, ""},
                                           EncodeCase{"NegativeCount", {1}, -3, false, false, ""},
                                           EncodeCase{"AbsentSource", {}, 2, true, false, ""}));

TEST(cHex, EncodeEveryByteLikePrintf)
{
    Vec all(256);
    std::string expected;
    for (int i = 0; i < 256; ++i) {
        all[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
        char two[3];
        std::snprintf(two, sizeof two, "%02X", i);
        expected += two;
    }
    cHex h;
    ASSERT_TRUE(h.encode(all.data(), 256));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.bytesAddr())), expected);
}

struct DecodeCase {
    const char* name;
    std::string text;
    bool ok;
    Vec bytes;
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << orvane::test::testName(c.name);
}

class cHexDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(cHexDecode, Table)
{
    const DecodeCase& c = GetParam();
    cHex h;
    ASSERT_TRUE(h.decode("1234")); // a previous result is always replaced
    EXPECT_EQ(h.decode(c.text), c.ok);
    EXPECT_EQ(result(h), c.bytes);
    if (c.text.find('\0') == std::string::npos) {
        cHex viaCString;
        EXPECT_EQ(viaCString.decode(c.text.c_str()), c.ok);
        EXPECT_EQ(result(viaCString), c.bytes);
    }
}

// Decoding one character: upper-case each character; value = code - '0' up
// to '9', else code - 55; byte = (first * 16 + second) mod 256; nothing is
// validated.
INSTANTIATE_TEST_SUITE_P(Cases, cHexDecode,
                         ::testing::Values(DecodeCase{"Empty", "", false, {}}, DecodeCase{"Odd", "0", false, {}},
                                           DecodeCase{"OddLonger", "ABC", false, {}},
                                           DecodeCase{"ZeroG", "0G", true, {0x10}},
                                           DecodeCase{"LowerAb", "ab", true, {0xAB}},
                                           DecodeCase{"UpperAb", "AB", true, {0xAB}},
                                           DecodeCase{"Mixed", "0aFf10", true, {0x0A, 0xFF, 0x10}},
                                           DecodeCase{"Zeros", "0000", true, {0x00, 0x00}},
                                           // 'Z' = 90 - 55 = 35: 35 * 16 + 35 = 595 = 0x253 -> 0x53.
                                           DecodeCase{"LettersPastF", "zz", true, {0x53}},
                                           // ' ' = 32 - 48 = -16: -16 * 16 - 16 = -272 -> 240.
                                           DecodeCase{"Blanks", "  ", true, {0xF0}},
                                           // 0xC3 = 195 - 55 = 140, 0xA9 = 169 - 55 = 114: 2354 -> 0x32.
                                           DecodeCase{"NonAscii", "\xC3\xA9", true, {0x32}},
                                           // Over all characters of a std::string: '\0' = -48, so 0x10 - 48 -> 0xE0.
                                           DecodeCase{"EmbeddedNul", std::string("1\0", 2), true, {0xE0}}));

TEST(cHex, DecodeAbsentText)
{
    cHex h;
    ASSERT_TRUE(h.decode("AA"));
    EXPECT_FALSE(h.decode(static_cast<const char*>(nullptr)));
    EXPECT_EQ(h.bytesLength(), 0);
}

TEST(cHex, RoundTrip)
{
    const Vec src{0x00, 0x7F, 0x80, 0xFF, 0x12};
    cHex enc;
    ASSERT_TRUE(enc.encode(src.data(), static_cast<int>(src.size())));
    cHex dec;
    ASSERT_TRUE(dec.decode(reinterpret_cast<const char*>(enc.bytesAddr())));
    EXPECT_EQ(result(dec), src);
}

TEST(cHex, DecodeItsOwnResult)
{
    cHex h;
    ASSERT_TRUE(h.decode("3431")); // the text "41"
    ASSERT_EQ(h.bytesLength(), 2);
    EXPECT_TRUE(h.decode(reinterpret_cast<const char*>(h.bytesAddr())));
    EXPECT_EQ(result(h), (Vec{0x41}));
}

} // namespace
