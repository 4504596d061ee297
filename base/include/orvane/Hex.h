#pragma once
// Hexadecimal text of bytes, and the value of one digit.
#include <cstddef>
#include <string>

namespace orvane {

enum class HexCase { upper, lower };

// Writes the two digits of each byte, high half first: 2 * length
// characters at out, with no terminator.
inline void writeHex(const unsigned char* bytes, std::size_t length, char* out, HexCase letters = HexCase::upper)
{
    const char* digits = letters == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (std::size_t i = 0; i < length; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
}

inline std::string hexText(const unsigned char* bytes, std::size_t length, HexCase letters = HexCase::upper)
{
    std::string text(2 * length, '\0');
    writeHex(bytes, length, text.data(), letters);
    return text;
}

// The value of an ASCII digit or letter of either case in a radix up to
// 36; 36 for any other character.
constexpr int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 36;
}

// 0 to 15 for a hexadecimal digit of either case; -1 for any other character.
constexpr int hexDigitValue(char c)
{
    const int value = digitValue(c);
    return value < 16 ? value : -1;
}

} // namespace orvane
