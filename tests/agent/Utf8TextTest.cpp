/*
 * Checks UTF-8 validation, lengths and cuts counted in UTF-16 units, and the replacement of
 * invalid bytes, on literal byte strings.
 */
#include <gtest/gtest.h>

#include "Utf8Text.h"

namespace {

TEST(Utf8Text, Validity)
{
    // The refused ones are, in order: a bad second byte, a cut sequence, an impossible byte, an
    // overlong form, a surrogate, a value above U+10FFFF and another overlong form.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"abc", true},
        {"中文", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC3\x28", false},
        {"\xE4\xB8", false},
        {"\xFF", false},
        {"\xC0\xAF", false},
        {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false},
        {"\xE0\x80\xAF", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(isValidUtf8(text), valid) << text;
}

TEST(Utf8Text, CountsAndCutsInUtf16Units)
{
    // The literal is split before b, which would otherwise be read as a further hex digit.
    const std::string text =
        "a中\xF0\x9F\x98\x80"
        "b";
    // 1 + 1 + 2 + 1: the emoji takes a surrogate pair.
    EXPECT_EQ(utf16Length(text), 5u);
    EXPECT_EQ(utf16Prefix(text, 2), "a中");
    // The character beyond the BMP is not cut in two.
    EXPECT_EQ(utf16Prefix(text, 3), "a中");
    EXPECT_EQ(utf16Prefix(text, 4), "a中\xF0\x9F\x98\x80");
    EXPECT_EQ(utf16Prefix(text, 100), text);
    EXPECT_EQ(utf8ToUtf16(text), u"a中\U0001F600b");
}

TEST(Utf8Text, InvalidBytesBecomeReplacementCharacters)
{
    // Each invalid byte is replaced by itself, so the cut two-byte sequence gives two characters.
    EXPECT_EQ(toValidUtf8("a\xFF"
                          "b\xE4\xB8"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8ToUtf16("\xFF"), u"\uFFFD");
}

} // namespace
