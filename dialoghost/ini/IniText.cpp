/*
 * Splits ini text into lines and interprets them one at a time. isSection recognises headers and
 * getValue recognises entries; gotoSection and readProfileString build the lookup on these two,
 * and trimQuote cleans the value found. The functions share no state, and the writers use the same
 * header and key tests, so reading and editing agree on what a line means.
 */
#include "ini/IniText.h"

#include "ini/IniProfile.h"

#include <cctype>
#include <cstring>

namespace dialoghost::ini {
namespace {

// The cast matters: isspace is undefined for negative values, which bytes above 127 give where
// char is signed.
bool isBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Compares byte by byte, so multi-byte characters get no case folding as a whole.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

} // namespace

// Joining the result gives back the same text: "a\nb" yields "a\n" and "b", and an empty text
// yields no lines.
Lines splitLines(std::string_view text)
{
    Lines lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
        lines.emplace_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

bool isSection(std::string_view line, const char* name)
{
    line = trimBlanks(line);
    // The size test keeps a lone "[" or "]" out and makes the substr length below at least 0. "[]"
    // passes, so it ends a section although no name matches it.
    if (line.size() < 2 || line.front() != '[' || line.back() != ']')
        return false;
    if (name == nullptr)
        return true;
    const std::string_view inner = trimBlanks(line.substr(1, line.size() - 2));
    return !inner.empty() && equalsIgnoringCase(inner, name);
}

// Blanks before the key are skipped, but those before "=" belong to it: "a =1" does not match the
// key "a". The returned view points into line and lives only as long as its text.
std::optional<std::string_view> getValue(std::string_view line, std::string_view key)
{
    while (!line.empty() && isBlank(line.front()))
        line.remove_prefix(1);
    if (line.empty() || line.front() == ';')
        return std::nullopt;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || !equalsIgnoringCase(line.substr(0, equals), key))
        return std::nullopt;
    return line.substr(equals + 1);
}

// Leading blanks are skipped only to look for a quote; an unquoted value keeps them. The text
// "a"b" ; x has its last quote after b, so it gives a"b and drops the tail.
std::string trimQuote(std::string_view value)
{
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.remove_suffix(1);
    std::size_t first = 0;
    while (first < value.size() && isBlank(value[first]))
        ++first;
    if (first < value.size() && (value[first] == '"' || value[first] == '\'')) {
        const std::size_t last = value.rfind(value[first]);
        // A quote that occurs once finds itself, last equals first, and the value stays as it is.
        if (last > first)
            return std::string(value.substr(first + 1, last - first - 1));
    }
    return std::string(value);
}

std::size_t gotoSection(const Lines& lines, const char* section)
{
    std::size_t i = 0;
    while (i < lines.size() && !(section != nullptr && isSection(lines[i], section)))
        ++i;
    return i;
}

int readProfileString(const Lines& lines, const char* section, const char* key, char* out, int size)
{
    // The section is sought before out is touched; this order keeps out unchanged on 102 and empty
    // on 103.
    const std::size_t header = gotoSection(lines, section);
    if (header == lines.size())
        return INI_NO_SECTION;
    if (out != nullptr && size > 0)
        out[0] = '\0';
    if (key == nullptr)
        return INI_NO_KEY;
    for (std::size_t i = header + 1; i < lines.size() && !isAnySection(lines[i]); ++i) {
        const auto raw = getValue(lines[i], key);
        if (!raw)
            continue;
        const std::string value = trimQuote(*raw);
        if (out == nullptr || size <= 0)
            return INI_VALUE_TRUNCATED;
        // One byte is kept for the NUL: with size 4, "abcdef" is copied as "abc" and answers 104,
        // while "abc" fits and answers 0.
        const std::size_t room = static_cast<std::size_t>(size) - 1;
        const std::size_t copied = value.size() < room ? value.size() : room;
        std::memcpy(out, value.data(), copied);
        out[copied] = '\0';
        return copied < value.size() ? INI_VALUE_TRUNCATED : INI_OK;
    }
    return INI_NO_KEY;
}

} // namespace dialoghost::ini
