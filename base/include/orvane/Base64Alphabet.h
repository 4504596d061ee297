#pragma once
// The standard base64 alphabet (A-Z a-z 0-9 + /) both ways. The codecs built
// on it differ in how they treat padding, line breaks and other characters;
// this is only the table they share.
namespace orvane {

inline constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value (0 to 63) of an alphabet character; -1 for any other character.
constexpr int base64Sextet(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace orvane
