#include "Utf8Text.h"

namespace {

// Length in bytes of the well-formed UTF-8 sequence at text[pos], or 0 when
// the bytes there are not one (overlong forms, surrogates and code points
// above U+10FFFF included).
std::size_t sequenceLength(std::string_view text, std::size_t pos)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const auto continuation = [&](std::size_t i) { return pos + i < text.size() && (byte(i) & 0xC0) == 0x80; };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2))
            return 0;
        if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F))
            return 0;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        if ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

// One character of a text: its bytes, or a single byte that starts no
// well-formed sequence (then `valid` is false).
struct Character {
    std::string_view bytes;
    bool valid;
    // UTF-16 code units it takes; an invalid byte counts as one.
    std::size_t units() const { return bytes.size() == 4 ? 2 : 1; }
};

// Calls visit for each character in order while it returns true.
template <class Visit>
void forEachCharacter(std::string_view text, Visit visit)
{
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = sequenceLength(text, pos);
        const Character character{text.substr(pos, length == 0 ? 1 : length), length != 0};
        if (!visit(character))
            return;
        pos += character.bytes.size();
    }
}

char32_t codePointOf(std::string_view bytes)
{
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
    char32_t code = bytes.size() == 1 ? byte(0) : byte(0) & (0x7F >> bytes.size());
    for (std::size_t i = 1; i < bytes.size(); ++i)
        code = (code << 6) | (byte(i) & 0x3F);
    return code;
}

} // namespace

bool isValidUtf8(std::string_view text)
{
    bool valid = true;
    forEachCharacter(text, [&](const Character& character) { return valid = character.valid; });
    return valid;
}

std::string toValidUtf8(std::string_view text)
{
    std::string valid;
    valid.reserve(text.size());
    forEachCharacter(text, [&](const Character& character) {
        valid.append(character.valid ? character.bytes : std::string_view("\xEF\xBF\xBD"));
        return true;
    });
    return valid;
}

std::size_t utf16Length(std::string_view text)
{
    std::size_t units = 0;
    forEachCharacter(text, [&](const Character& character) {
        units += character.units();
        return true;
    });
    return units;
}

std::string utf16Prefix(std::string_view text, std::size_t units)
{
    std::size_t bytes = 0;
    std::size_t taken = 0;
    forEachCharacter(text, [&](const Character& character) {
        if (taken + character.units() > units)
            return false;
        taken += character.units();
        bytes += character.bytes.size();
        return true;
    });
    return std::string(text.substr(0, bytes));
}

std::u16string utf8ToUtf16(std::string_view text)
{
    std::u16string units;
    units.reserve(text.size());
    forEachCharacter(text, [&](const Character& character) {
        char32_t code = character.valid ? codePointOf(character.bytes) : U'\uFFFD';
        if (code >= 0x10000) {
            code -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (code >> 10));
            units += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            units += static_cast<char16_t>(code);
        }
        return true;
    });
    return units;
}

std::string_view loggedPart(std::string_view value)
{
    // A text of at most that many bytes has at most that many characters.
    if (value.size() <= kMostLoggedCharacters)
        return value;
    return value.substr(0, utf16Prefix(value, kMostLoggedCharacters).size());
}

std::string cutNote(std::string_view value)
{
    if (loggedPart(value).size() == value.size())
        return "";
    return " ... 內容過大，後續內容省略 (共 " + std::to_string(utf16Length(value)) + " 個字元) ...";
}

std::string logValue(std::string_view value)
{
    return std::string(loggedPart(value)) + cutNote(value);
}
