#pragma once
// The standard base64 alphabet (A-Z a-z 0-9 + /) both ways, and the
// arithmetic of one group: three bytes to four characters and four sextets
// back to three bytes. The codecs built on it differ in how they treat
// padding, line breaks and other characters; this is only what they share.
#include <array>
#include <cstddef>
#include <cstdint>

namespace orvane {

inline constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace detail {

constexpr std::array<signed char, 256> base64SextetTable()
{
    std::array<signed char, 256> table{};
    for (signed char& value : table)
        value = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<signed char>(i);
    return table;
}

inline constexpr std::array<signed char, 256> kBase64Sextets = base64SextetTable();

} // namespace detail

// The value (0 to 63) of an alphabet character; -1 for any other character.
constexpr int base64Sextet(unsigned char c)
{
    return detail::kBase64Sextets[c];
}

// Writes the four characters of one group of `count` (1 to 3) bytes; a
// group of fewer than three bytes ends in one or two "=".
inline void encodeBase64Group(const unsigned char* bytes, std::size_t count, char* out)
{
    const std::uint32_t bits = std::uint32_t{bytes[0]} << 16 | (count > 1 ? std::uint32_t{bytes[1]} << 8 : 0u) |
                               (count > 2 ? std::uint32_t{bytes[2]} : 0u);
    out[0] = kBase64Alphabet[bits >> 18 & 0x3F];
    out[1] = kBase64Alphabet[bits >> 12 & 0x3F];
    out[2] = count > 1 ? kBase64Alphabet[bits >> 6 & 0x3F] : '=';
    out[3] = count > 2 ? kBase64Alphabet[bits & 0x3F] : '=';
}

// The characters of whole groups for `length` bytes: (length + 2) / 3 * 4,
// written at out without a terminator. Returns the number written.
inline std::size_t encodeBase64(const unsigned char* bytes, std::size_t length, char* out)
{
    std::size_t written = 0;
    for (std::size_t i = 0; i < length; i += 3, written += 4)
        encodeBase64Group(bytes + i, length - i < 3 ? length - i : 3, out + written);
    return written;
}

// Writes the first `count` (1 to 3) of the three bytes that four sextets
// (each 0 to 63; a padding character counts as 0) stand for.
inline void decodeBase64Group(const unsigned (&sextets)[4], std::size_t count, unsigned char* out)
{
    const std::uint32_t bits = sextets[0] << 18 | sextets[1] << 12 | sextets[2] << 6 | sextets[3];
    out[0] = static_cast<unsigned char>(bits >> 16);
    if (count > 1)
        out[1] = static_cast<unsigned char>(bits >> 8);
    if (count > 2)
        out[2] = static_cast<unsigned char>(bits);
}

} // namespace orvane
