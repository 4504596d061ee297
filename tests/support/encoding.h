// Bytes as text and back, made independently of the product's codecs so a
// test's expectation cannot share a fault with the code under test: base64
// with OpenSSL's own block codec (in one line), and hexadecimal.
#ifndef ORVANE_TEST_SUPPORT_ENCODING_H
#define ORVANE_TEST_SUPPORT_ENCODING_H

#include <openssl/evp.h>

#include <cctype>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::test {

inline std::vector<unsigned char> bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

// The text's bytes, for C interfaces that take unsigned char.
inline const unsigned char* ucharsOf(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

inline std::string base64Of(const unsigned char* bytes, std::size_t length)
{
    std::string text(4 * ((length + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, static_cast<int>(length));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

inline std::string base64(const std::string& bytes)
{
    return base64Of(ucharsOf(bytes), bytes.size());
}

// The bytes of a one-line base64 text; std::runtime_error when it is not one.
inline std::string unbase64(const std::string& text)
{
    std::string raw(text.size(), '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()), ucharsOf(text), static_cast<int>(text.size()));
    if (n < 0)
        throw std::runtime_error("not base64: " + text);
    // The block decoder counts the padding as zero bytes.
    std::size_t length = static_cast<std::size_t>(n);
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        --length;
    raw.resize(length);
    return raw;
}

// Lower-case hexadecimal of the bytes.
inline std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// The bytes of hexadecimal text, in either case; any ':' or white space in
// it is skipped. std::runtime_error for other characters or an odd count.
inline std::string bytesOfHex(const std::string& hex)
{
    std::string digits;
    for (const char c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
        else if (c != ':' && !std::isspace(static_cast<unsigned char>(c)))
            throw std::runtime_error("not hexadecimal: " + hex);
    }
    if (digits.size() % 2 != 0)
        throw std::runtime_error("odd hexadecimal: " + hex);
    std::string bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return bytes;
}

inline std::vector<unsigned char> fromHex(const std::string& hex)
{
    const std::string bytes = bytesOfHex(hex);
    return {bytes.begin(), bytes.end()};
}

} // namespace orvane::test

#endif
