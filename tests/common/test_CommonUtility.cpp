// CommonUtility: time, regular expressions, paths, numbers,
// JSON, hex and Base64. The file operations are in test_CommonUtilityFiles.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "CommonUtility.h"
#include "TestSupport.h"

namespace {

using CU = CommonUtility;
using Bytes = CommonUtility::Bytes;
using nlohmann::json;
using orvane::test::ScopedEnv;
using orvane::test::TempDir;

// Besides being the largest value, 2^64 - 1 is what strToUlong answers for "-1" and for numbers
// that are too large.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The local time of t as yyyy-MM-dd HH:mm:ss, through strftime.
std::string localTimestamp(std::time_t t)
{
    std::tm local{};
    localtime_r(&t, &local);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

// Bytes of non-ASCII digits, such as Arabic ones in UTF-8, fall outside '0' to '9' and are
// refused. An empty text passes, so callers check the length as well.
bool allAsciiDigits(const std::string& s)
{
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// ---- getCurrentTime -------------------------------------------------------

TEST(CommonUtilityTime, FormatsLocalTimeWithThePattern)
{
    // Read the clock around the call so that a second boundary cannot break it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::time_t before = std::time(nullptr);
        const std::string got = CU::getCurrentTime("yyyy-MM-dd HH:mm:ss");
        const std::time_t after = std::time(nullptr);
        // Equal readings mean that the call ran within that one second, which leaves a single
        // right answer. Otherwise the attempt proves nothing and is repeated.
        if (before != after)
            continue;
        EXPECT_EQ(got, localTimestamp(before));
        return;
    }
    FAIL() << "the clock kept moving";
}

TEST(CommonUtilityTime, FollowsTheTimeZone)
{
    // ICU keeps the zone it detected first; let it detect again under TZ,
    // and again without it afterwards.
    const std::time_t now = std::time(nullptr);
    // A format already made for the pattern under another zone must follow.
    CU::getCurrentTime("yyyy-MM-dd HH");
    std::string got;
    {
        // The inner block ends the guard before the zone is detected a second time; inside it, ICU
        // would only find Taipei again.
        ScopedEnv tz("TZ", "Asia/Taipei");
        // ICU takes ownership of the detected zone, so nothing is deleted here.
        icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
        got = CU::getCurrentTime("yyyy-MM-dd HH");
    }
    icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
    // The expected text is built from now, so it is compared only while the clock is still in the
    // same hour.
    if (std::time(nullptr) / 3600 == now / 3600) {
        std::tm tm{};
        // Taipei is eight hours ahead of UTC without daylight saving, so shifting the time and
        // reading it as UTC gives its wall clock: 20:30 UTC becomes 04 of the next day.
        const std::time_t taipei = now + 8 * 3600;
        gmtime_r(&taipei, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H", &tm);
        EXPECT_EQ(got, buf);
    }
}

struct PatternCase {
    const char* pattern;
    std::size_t length; // of the result, all ASCII digits
};

// GoogleTest finds this through the argument's namespace. Without it a failure would show the raw
// bytes of the struct, including a pointer value that says nothing.
void PrintTo(const PatternCase& c, std::ostream* os)
{
    *os << orvane::test::testName(c.pattern);
}

class CommonUtilityTimeDigits : public ::testing::TestWithParam<PatternCase> {};

// File names use "YYYYMMddHHmmssSSS" (17 digits): ASCII digits and the
// Gregorian calendar whatever the user's locale.
TEST_P(CommonUtilityTimeDigits, AsciiDigitsInEveryLocale)
{
    const PatternCase c = GetParam();
    UErrorCode status = U_ZERO_ERROR;
    // The default locale belongs to the whole process, so it is put back after the loop; later
    // tests would otherwise run under the last one of the list.
    const icu::Locale saved = icu::Locale::getDefault();
    // These locales pull in different directions: Arabic and Persian bring their own digits, Thai
    // the Buddhist calendar, and the last one Japanese era years.
    for (const char* locale : {"en_US", "zh_TW", "zh_CN", "ar_EG", "fa_IR", "th_TH", "ja_JP@calendar=japanese"}) {
        icu::Locale::setDefault(icu::Locale(locale), status);
        const std::string got = CU::getCurrentTime(c.pattern);
        EXPECT_EQ(got.size(), c.length) << locale << " " << got;
        EXPECT_TRUE(allAsciiDigits(got)) << locale << " " << got;
        // A Gregorian year of this century.
        if (std::string(c.pattern).rfind("yyyy", 0) == 0 || std::string(c.pattern).rfind("YYYY", 0) == 0) {
            // A Buddhist year is 543 ahead, so 2024 would appear as 2567 and begin with "25".
            EXPECT_EQ(got.substr(0, 2), "20") << locale << " " << got;
        }
    }
    icu::Locale::setDefault(saved, status);
}

// The lengths are the sums of the fields: 4 + 2 + 2 + 2 + 2 + 2 + 3 = 17 for the first pattern.
INSTANTIATE_TEST_SUITE_P(Patterns, CommonUtilityTimeDigits,
                         ::testing::Values(PatternCase{"YYYYMMddHHmmssSSS", 17}, PatternCase{"yyyyMMdd", 8},
                                           PatternCase{"HHmmss", 6}, PatternCase{"SSS", 3}));

// A pattern that ICU refuses and an empty pattern both give "", so the result alone does not tell
// them apart.
TEST(CommonUtilityTime, OddPatterns)
{
    EXPECT_EQ(CU::getCurrentTime(""), "");
    EXPECT_EQ(CU::getCurrentTime("'JC_'"), "JC_"); // quoted literal
    EXPECT_EQ(CU::getCurrentTime("jjj"), "");      // refused by ICU
    EXPECT_EQ(CU::getCurrentTime("yyyy").size(), 4u);
}

// ---- regexMath ------------------------------------------------------------

struct MatchCase {
    const char* text;
    const char* pattern;
    bool matches;
};

// Joins text and pattern with '~', as the text alone would not tell the cases apart: "abc" and "a"
// occur with several patterns.
void PrintTo(const MatchCase& c, std::ostream* os)
{
    *os << orvane::test::testName(std::string(c.text) + "~" + c.pattern);
}

class CommonUtilityRegexMath : public ::testing::TestWithParam<MatchCase> {};

TEST_P(CommonUtilityRegexMath, Table)
{
    const MatchCase& c = GetParam();
    EXPECT_EQ(CU::regexMath(c.text, c.pattern), c.matches) << "'" << c.text << "' ~ '" << c.pattern << "'";
}

// The whole text has to be consumed. In "abc\n" the '$' may match before the line end, yet the
// line end itself is left over, so the answer is false. The dot does not match a line end here,
// unlike in regexReplace. One dot takes "é" although it has two bytes, since matching goes by
// characters. The two lookahead cases both have ten characters, within 8 to 12; only the first has
// a digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommonUtilityRegexMath,
    ::testing::Values(MatchCase{"abc", "abc", true},
                      // Only containing a match is not enough.
                      MatchCase{"xabcx", "abc", false}, MatchCase{"abcx", "abc", false},
                      MatchCase{"abc\n", "abc$", false}, MatchCase{"abc", "a.c", true}, MatchCase{"a\nc", "a.c", false},
                      MatchCase{"", "", true}, MatchCase{"", "a*", true}, MatchCase{"a", "", false},
                      MatchCase{"ABC", "(?i)abc", true},
                      // Invalid patterns never match.
                      MatchCase{"(", "(", false}, MatchCase{"a", "[a", false}, MatchCase{"a", "a{2,1}", false},
                      // ICU syntax, Unicode texts.
                      MatchCase{"憑證檔", "\\p{Han}+", true}, MatchCase{"憑證x", "\\p{Han}+", false},
                      MatchCase{"é", ".", true}, MatchCase{"Ab12345678", "^(?=.*[0-9])(?=.*[A-Za-z]).{8,12}$", true},
                      MatchCase{"abcdefghij", "^(?=.*[0-9])(?=.*[A-Za-z]).{8,12}$", false},
                      MatchCase{"file.pdf", ".*\\.pdf", true}, MatchCase{"file.pdf.bak", ".*\\.pdf", false}));

// ---- regexReplace ---------------------------------------------------------

struct ReplaceCase {
    const char* name;
    std::string text;
    const char* pattern;
    const char* replacement;
    // Becomes "" when the pattern or the template is refused, whereas a valid pattern without a
    // match gives the text back unchanged.
    std::string expected;
};

void PrintTo(const ReplaceCase& c, std::ostream* os)
{
    *os << orvane::test::testName(c.name);
}

class CommonUtilityRegexReplace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(CommonUtilityRegexReplace, Table)
{
    const ReplaceCase& c = GetParam();
    EXPECT_EQ(CU::regexReplace(c.text, c.pattern, c.replacement), c.expected);
}

// An empty pattern matches at all four positions of "abc", before each letter and at the end,
// which gives "-a-b-c-". The C++ text "\\$1" reaches ICU as \$1, where the backslash makes the
// dollar literal. In DotAllLineSeparator the three bytes are U+2028; the literal is split after
// \xA8 because the letter b would otherwise be read as a further hex digit.
INSTANTIATE_TEST_SUITE_P(Cases, CommonUtilityRegexReplace,
                         ::testing::Values(ReplaceCase{"EveryMatch", "a1b2c3", "\\d", "#", "a#b#c#"},
                                           ReplaceCase{"Groups", "John Smith", "(\\w+) (\\w+)", "$2 $1", "Smith John"},
                                           ReplaceCase{"WholeMatch", "ab", "b", "[$0]", "a[b]"},
                                           // The dot matches line ends too.
                                           ReplaceCase{"DotAll", "<a>\nx\r\n</a>", "<a>.*</a>", "-", "-"},
                                           ReplaceCase{"DotAllLineSeparator",
                                                       "a\xE2\x80\xA8"
                                                       "b",
                                                       "a.b", "X", "X"},
                                           ReplaceCase{"NoMatchUnchanged", "hello", "z+", "-", "hello"},
                                           ReplaceCase{"EmptyText", "", "a", "b", ""},
                                           ReplaceCase{"EmptyPatternEverywhere", "abc", "", "-", "-a-b-c-"},
                                           ReplaceCase{"EscapedDollar", "a", "a", "\\$1", "$1"},
                                           ReplaceCase{"Unicode", "憑證檔,憑證檔", "檔", "档", "憑證档,憑證档"},
                                           ReplaceCase{"StripLineEnds", "QUJD\r\nREVG\n", "[\\r\\n]", "", "QUJDREVG"},
                                           // An invalid pattern, or a template ICU refuses, gives "".
                                           ReplaceCase{"InvalidPattern", "abc", "(", "x", ""},
                                           ReplaceCase{"MissingGroup", "abc", "(b)", "$9", ""},
                                           ReplaceCase{"LoneDollar", "abc", "b", "$", ""}));

// ---- paths ----------------------------------------------------------------

TEST(CommonUtilityPaths, HomeAndDesktop)
{
    TempDir home;
    // Both variables point into the temporary folder, so the result does not depend on the
    // settings of whoever runs the tests.
    ScopedEnv h("HOME", home.path().c_str());
    ScopedEnv x("XDG_CONFIG_HOME", (home / ".config").c_str());
    EXPECT_EQ(CU::getUserHomePath(), home.path());
    EXPECT_EQ(CU::getUserDesktopPath(), home.path() + "/Desktop");

    // The Desktop is the home folder and "/Desktop", whatever the XDG
    // user folders say.
    orvane::test::fs::create_directories(home / ".config");
    // The file names another folder on purpose: code that consulted it would answer "Schreibtisch"
    // and fail the next check.
    orvane::test::writeFile(home / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(CU::getUserDesktopPath(), home.path() + "/Desktop");
}

// ---- numbers --------------------------------------------------------------

TEST(CommonUtilityNumbers, UlongToStr)
{
    EXPECT_EQ(CU::ulongToStr(0), "0");
    EXPECT_EQ(CU::ulongToStr(1), "1");
    EXPECT_EQ(CU::ulongToStr(128), "128");
    // This is 2^32, the first value that a 32-bit conversion would cut to 0.
    EXPECT_EQ(CU::ulongToStr(4294967296ULL), "4294967296");
    EXPECT_EQ(CU::ulongToStr(kMax), "18446744073709551615");
}

struct ParseCase {
    std::string text;
    int radix; // 10 also runs strToUlong(text)
    std::uint64_t value;
    // Switched off for the non-ASCII cases, whose expected values are fixed by the table alone.
    bool crossCheck; // compare with the C library's strtoull in the C locale
};

void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << orvane::test::testName(c.text + "_r" + std::to_string(c.radix));
}

class CommonUtilityStrToUlong : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommonUtilityStrToUlong, Table)
{
    const ParseCase& c = GetParam();
    EXPECT_EQ(CU::strToUlong(c.text, c.radix), c.value) << "'" << c.text << "' radix " << c.radix;
    // The one-argument form must use radix 10, so each decimal row checks that default too.
    if (c.radix == 10) {
        EXPECT_EQ(CU::strToUlong(c.text), c.value) << "'" << c.text << "'";
    }
    if (c.crossCheck) {
        // strtoull may follow the locale in what it accepts, so the comparison is pinned to "C".
        std::setlocale(LC_ALL, "C");
        errno = 0;
        const unsigned long long libc = std::strtoull(c.text.c_str(), nullptr, c.radix);
        // It is the table's value that is compared with the C library, so a wrong expectation
        // shows up apart from a wrong implementation.
        EXPECT_EQ(c.value, libc) << "'" << c.text << "' radix " << c.radix;
    }
}

// A minus sign negates modulo 2^64, which turns "-1" into 2^64 - 1. Overflow is decided before the
// sign: "-18446744073709551616" gives the maximum, not 0. Blanks may precede the sign but not
// follow it, so " - 5" reads nothing. In radix 10 "0x10" ends at the 'x' and leaves 0.
INSTANTIATE_TEST_SUITE_P(Decimal, CommonUtilityStrToUlong,
                         ::testing::Values(ParseCase{"42", 10, 42, true}, ParseCase{"  42", 10, 42, true},
                                           ParseCase{"\t\n\v\f\r 7", 10, 7, true}, ParseCase{"+7", 10, 7, true},
                                           ParseCase{"-1", 10, kMax, true}, ParseCase{"-0", 10, 0, true},
                                           ParseCase{"12abc", 10, 12, true}, ParseCase{"abc", 10, 0, true},
                                           ParseCase{"", 10, 0, true}, ParseCase{" - 5", 10, 0, true},
                                           ParseCase{"+-5", 10, 0, true}, ParseCase{"007", 10, 7, true},
                                           ParseCase{"18446744073709551615", 10, kMax, true},
                                           ParseCase{"18446744073709551616", 10, kMax, true},
                                           ParseCase{"-18446744073709551616", 10, kMax, true},
                                           ParseCase{"99999999999999999999999", 10, kMax, true},
                                           ParseCase{"4294967296", 10, 4294967296ULL, true},
                                           ParseCase{"1.5", 10, 1, true}, ParseCase{"0x10", 10, 0, true}));

// Radix 0 takes the base from the prefix: "0xff" is hexadecimal, "017" is octal 15, and "018"
// stops at the 8 and gives 1. A prefix without a digit after it counts as the number 0. "-0x10" is
// 2^64 - 16, written as kMax - 15. In radix 36 both cases of a letter are equal, so "Zz" is 35 *
// 36 + 35 = 1295. Sixteen hex digits f just fit, while a 1 with sixteen zeros is 2^64 and gives
// the maximum.
INSTANTIATE_TEST_SUITE_P(
    Radix, CommonUtilityStrToUlong,
    ::testing::Values(ParseCase{"ff", 16, 255, true}, ParseCase{"0xff", 16, 255, true},
                      ParseCase{"0XFF", 16, 255, true}, ParseCase{"0x", 16, 0, true}, ParseCase{"0xg", 16, 0, true},
                      ParseCase{"0xff", 0, 255, true}, ParseCase{"0x", 0, 0, true}, ParseCase{"017", 0, 15, true},
                      ParseCase{"018", 0, 1, true}, ParseCase{"17", 0, 17, true},
                      ParseCase{"-0x10", 0, kMax - 15, true}, ParseCase{"101", 2, 5, true},
                      ParseCase{"102", 2, 2, true}, ParseCase{"2", 2, 0, true}, ParseCase{"z", 36, 35, true},
                      ParseCase{"Zz", 36, 35 * 36 + 35, true}, ParseCase{"777", 8, 511, true},
                      ParseCase{"ffffffffffffffff", 16, kMax, true}, ParseCase{"10000000000000000", 16, kMax, true},
                      // A radix outside 2 to 36 (and not 0) reads nothing.
                      ParseCase{"12", 1, 0, true}, ParseCase{"12", 37, 0, true}, ParseCase{"12", -1, 0, true}));

// Left to the implementer: non-ASCII text is read up to its first non-ASCII
// character (which is no digit and no blank); it never crashes.
INSTANTIATE_TEST_SUITE_P(NonAscii, CommonUtilityStrToUlong,
                         ::testing::Values(ParseCase{"12é3", 10, 12, false}, ParseCase{"é12", 10, 0, false},
                                           ParseCase{"１２３", 10, 0, false}, // full-width digits
                                           ParseCase{"\xE3\x80\x80"
                                                     "12",
                                                     10, 0, false}, // U+3000 is not a blank here
                                           ParseCase{"\xC2\xA0"
                                                     "12",
                                                     10, 0, false},                // nor is U+00A0
                                           ParseCase{"12\xFF\xFE", 10, 12, false}, // not UTF-8 at all
                                           ParseCase{"ab\xC3\xA9", 16, 0xAB, false}, ParseCase{"٣", 10, 0, false},
                                           ParseCase{std::string("1\0"
                                                                 "2",
                                                                 3),
                                                     10, 1, false})); // ends at a NUL

// ---- toJsonStr ------------------------------------------------------------

struct JsonCase {
    const char* name;
    json value;
    // An empty text stands for a value that has no JSON form; no valid JSON document is empty, so
    // the two cannot be confused.
    std::string text;
};

void PrintTo(const JsonCase& c, std::ostream* os)
{
    *os << orvane::test::testName(c.name);
}

class CommonUtilityToJsonStr : public ::testing::TestWithParam<JsonCase> {};

TEST_P(CommonUtilityToJsonStr, Table)
{
    const JsonCase& c = GetParam();
    EXPECT_EQ(CU::toJsonStr(c.value), c.text);
}

// The NaN sits inside an array below the top level, so looking at the outermost value only would
// miss it. The braces make an array and not an object because their first element is a number.
json withNaN()
{
    json j = {{"a", 1}};
    j["b"] = {1.0, std::nan("")};
    return j;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommonUtilityToJsonStr,
    ::testing::Values(JsonCase{"Object", json{{"b", {true, nullptr, "x"}}, {"a", 1}}, R"({"a":1,"b":[true,null,"x"]})"},
                      JsonCase{"Array", json::array({1, "two", 3.5, false}), R"([1,"two",3.5,false])"},
                      JsonCase{"Nested", json{{"k", {{"n", json::array({json::object()})}}}}, R"({"k":{"n":[{}]}})"},
                      JsonCase{"EmptyObject", json::object(), "{}"}, JsonCase{"EmptyArray", json::array(), "[]"},
                      JsonCase{"Unicode", json{{"名", "憑證"}}, "{\"名\":\"憑證\"}"},
                      JsonCase{"Escapes", json::array({"q\"b\\n\n/\t\x01"}), R"(["q\"b\\n\n/\t\u0001"])"},
                      JsonCase{"Numbers", json::array({-1, 18446744073709551615ULL, 0.25}),
                               "[-1,18446744073709551615,0.25]"},
                      // Texts, numbers and null have a JSON form at the top too.
                      JsonCase{"TopText", json("s"), "\"s\""}, JsonCase{"TopNumber", json(5), "5"},
                      JsonCase{"TopNull", json(nullptr), "null"},
                      // Left to the implementer: no JSON form gives "".
                      JsonCase{"InvalidUtf8Text", json::array({"\xFF"}), ""},
                      JsonCase{"InvalidUtf8Key", json{{"\xC3", 1}}, ""}, JsonCase{"NaN", withNaN(), ""},
                      JsonCase{"Infinity", json::array({std::numeric_limits<double>::infinity()}), ""},
                      JsonCase{"Binary", json{{"b", json::binary({1, 2, 3})}}, ""},
                      JsonCase{"Discarded", json(json::value_t::discarded), ""}));

// ---- hexEncode ------------------------------------------------------------

TEST(CommonUtilityHex, Encode)
{
    EXPECT_EQ(CU::hexEncode(Bytes{}), "");
    // A null pointer wins over the length: nothing is read although five bytes are announced.
    EXPECT_EQ(CU::hexEncode(nullptr, 5), "");
    EXPECT_EQ(CU::hexEncode(Bytes{0x0A, 0xFF}), "0AFF");
    // Small bytes keep their leading zero and letters are upper case, so every byte takes exactly
    // two characters.
    EXPECT_EQ(CU::hexEncode(Bytes{0x00, 0xab, 0x10}), "00AB10");
    const unsigned char raw[] = {0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(CU::hexEncode(raw, 4), "DEADBEEF");
    EXPECT_EQ(CU::hexEncode(raw, 0), "");
}

// ---- Base64 ---------------------------------------------------------------

struct B64Case {
    std::string plain;
    std::string encoded;
};

void PrintTo(const B64Case& c, std::ostream* os)
{
    *os << orvane::test::testName(c.encoded);
}

class CommonUtilityBase64 : public ::testing::TestWithParam<B64Case> {};

TEST_P(CommonUtilityBase64, EncodeAndDecode)
{
    const B64Case& c = GetParam();
    const Bytes bytes = orvane::test::bytesOf(c.plain);
    EXPECT_EQ(CU::b64Encode(bytes), c.encoded);
    // The pointer form must agree with the vector form, also for the empty row, where the length
    // is 0.
    EXPECT_EQ(CU::b64Encode(bytes.data(), static_cast<int>(bytes.size())), c.encoded);
    // For the empty text the result is a present but empty vector, which differs from the absent
    // value given for bad input.
    EXPECT_EQ(CU::b64Decode(c.encoded), std::optional<Bytes>(bytes));
}

// RFC 4648 section 10, and the padding of one, two and three bytes.
INSTANTIATE_TEST_SUITE_P(Rfc4648, CommonUtilityBase64,
                         ::testing::Values(B64Case{"", ""}, B64Case{"f", "Zg=="}, B64Case{"fo", "Zm8="},
                                           B64Case{"foo", "Zm9v"}, B64Case{"foob", "Zm9vYg=="},
                                           B64Case{"fooba", "Zm9vYmE="}, B64Case{"foobar", "Zm9vYmFy"},
                                           B64Case{"\xFB\xFF", "+/8="}, B64Case{std::string("\0\0\0", 3), "AAAA"}));

TEST(CommonUtilityBase64, EncodeLengths)
{
    const unsigned char data[] = {1, 2, 3, 4};
    EXPECT_EQ(CU::b64Encode(data, 0), "");
    // A negative length is treated like zero and must not be turned into a huge unsigned size.
    EXPECT_EQ(CU::b64Encode(data, -1), "");
    EXPECT_EQ(CU::b64Encode(nullptr, 3), "");
    // No line breaks, however long.
    const Bytes many(100, 0xAA);
    const std::string text = CU::b64Encode(many);
    // 100 bytes make 34 groups, the last one padded, and 34 * 4 = 136. Any line break would add to
    // that size.
    EXPECT_EQ(text.size(), 136u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(CommonUtilityBase64, MatchesOpenSslForRandomData)
{
    // The fixed seed repeats the same data on every run.
    std::mt19937 gen(99);
    // Steps of 7 move the remainder by 3 on by one each time: 1, 8 and 15 leave 1, 2 and 0. All
    // three kinds of padding are met again and again.
    for (int n = 1; n < 200; n += 7) {
        Bytes data(static_cast<std::size_t>(n));
        for (auto& b : data)
            b = static_cast<unsigned char>(gen());
        // EVP_EncodeBlock writes a NUL behind the text, hence the extra byte. For n = 8 the text
        // takes 4 * (10 / 3) = 12 characters and the buffer 13; the resize to the returned length
        // drops the NUL.
        std::string expected(static_cast<std::size_t>(4 * ((n + 2) / 3)) + 1, '\0');
        const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), data.data(), n);
        expected.resize(static_cast<std::size_t>(len));
        EXPECT_EQ(CU::b64Encode(data), expected);
        EXPECT_EQ(CU::b64Decode(expected), std::optional<Bytes>(data));
    }
}

struct BadB64Case {
    const char* name;
    std::string text;
};

void PrintTo(const BadB64Case& c, std::ostream* os)
{
    *os << orvane::test::testName(c.name);
}

class CommonUtilityBase64Invalid : public ::testing::TestWithParam<BadB64Case> {};

// The answer must be absent, not an empty vector, which is the valid decoding of "".
TEST_P(CommonUtilityBase64Invalid, GivesAbsent)
{
    EXPECT_EQ(CU::b64Decode(GetParam().text), std::nullopt);
}

// Length alone does not sort these out: "Z===", "Zm=v", "Zg==Zg==" and "-_8=" all have whole
// groups of four and fail for where their padding stands or for their alphabet. The NUL row passes
// its length explicitly, because the text would otherwise end at "Zm9" and test missing padding
// instead.
INSTANTIATE_TEST_SUITE_P(Cases, CommonUtilityBase64Invalid,
                         ::testing::Values(BadB64Case{"LineBreakInside", "Zm9v\nYmFy"},
                                           BadB64Case{"TrailingLineBreak", "Zm9v\n"}, BadB64Case{"CrLf", "Zm9v\r\n"},
                                           BadB64Case{"LeadingBlank", " Zm9v"}, BadB64Case{"BlankInside", "Zm9v Zm9v"},
                                           BadB64Case{"Unpadded", "Zg"}, BadB64Case{"ShortPadding", "Zg="},
                                           BadB64Case{"ThreePads", "Z==="}, BadB64Case{"OnlyPads", "===="},
                                           BadB64Case{"PaddingInside", "Zg==Zg=="}, BadB64Case{"PadThenData", "Zm=v"},
                                           BadB64Case{"UrlAlphabet", "-_8="}, BadB64Case{"NonAscii", "憑證"},
                                           BadB64Case{"Nul", std::string("Zm9\0", 4)}));

// 'Z' is 25 and 'h' is 33, in bits 011001 and 100001. The first eight bits, 01100110, are 'f' and
// the last four, 0001, are left over. The encoder writes "Zg==" for the same byte, so two texts
// can decode to equal data.
TEST(CommonUtilityBase64, LenientAboutUnusedBits)
{
    // "Zh==" carries bits beyond its one byte; they are ignored.
    EXPECT_EQ(CU::b64Decode("Zh=="), std::optional<Bytes>(Bytes{'f'}));
}

} // namespace
