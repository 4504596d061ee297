// A second, plain base64 codec (standard alphabet, "=" padding) with heap
// results, beside the exported caller-buffer codec.
#include "engine/engine.h"
#include "export_guard.h"

#include <cstdlib>
#include <cstring>

#include <orvane/Base64Alphabet.h>

namespace {

using orvane::kBase64Alphabet;

// Value of an alphabet character; "=" counts as 0.
unsigned int sextet(char c)
{
    const int value = orvane::base64Sextet(static_cast<unsigned char>(c));
    return value < 0 ? 0 : static_cast<unsigned int>(value);
}

// Number of "=" at the end of the text.
std::size_t trailingPads(const char *text, std::size_t length)
{
    std::size_t pads = 0;
    while (pads < length && text[length - 1 - pads] == '=')
        ++pads;
    return pads;
}

// Whether every character is allowed and "=" stands only as the padding of
// the last group (at most two). An "=" elsewhere would make a group yield
// more bytes than the size computed from the trailing padding.
bool wellFormed(const char *text, std::size_t length)
{
    const std::size_t pads = trailingPads(text, length);
    if (pads > 2)
        return false;
    for (std::size_t i = 0; i < length - pads; ++i)
        if (!b64_isvalidchar(text[i]) || text[i] == '=')
            return false;
    return true;
}

} // namespace

extern "C" size_t b64_encoded_size(size_t n)
{
    return zela::engineEntry<size_t>([&]() -> size_t { return (n + 2) / 3 * 4; });
}

extern "C" char *b64_encode(const unsigned char *in, size_t len)
{
    return zela::engineEntry<char *>([&]() -> char * {
        if (in == nullptr || len == 0)
            return nullptr;
        char *text = static_cast<char *>(std::malloc(b64_encoded_size(len) + 1));
        if (text == nullptr)
            return nullptr;
        std::size_t j = 0;
        for (std::size_t i = 0; i < len; i += 3) {
            const std::size_t count = len - i < 3 ? len - i : 3;
            const unsigned long bits = static_cast<unsigned long>(in[i]) << 16 |
                                       (count > 1 ? static_cast<unsigned long>(in[i + 1]) << 8 : 0) |
                                       (count > 2 ? in[i + 2] : 0);
            text[j++] = kBase64Alphabet[bits >> 18 & 0x3f];
            text[j++] = kBase64Alphabet[bits >> 12 & 0x3f];
            text[j++] = count > 1 ? kBase64Alphabet[bits >> 6 & 0x3f] : '=';
            text[j++] = count > 2 ? kBase64Alphabet[bits & 0x3f] : '=';
        }
        text[j] = '\0';
        return text;
    });
}

extern "C" size_t b64_decoded_size(const char *text)
{
    return zela::engineEntry<size_t>([&]() -> size_t {
        if (text == nullptr)
            return 0;
        const std::size_t length = std::strlen(text);
        const std::size_t size = length / 4 * 3;
        const std::size_t pads = trailingPads(text, length);
        return pads < size ? size - pads : 0;
    });
}

extern "C" int b64_isvalidchar(char c)
{
    return zela::engineEntry<int>(
        [&]() -> int { return orvane::base64Sextet(static_cast<unsigned char>(c)) >= 0 || c == '='; });
}

extern "C" int b64_decode(const char *text, unsigned char *out, size_t room)
{
    return zela::engineEntry<int>([&]() -> int {
        if (text == nullptr || out == nullptr)
            return 0;
        const std::size_t length = std::strlen(text);
        if (room < b64_decoded_size(text) || length % 4 != 0 || !wellFormed(text, length))
            return 0;
        std::size_t j = 0;
        for (std::size_t i = 0; i < length; i += 4) {
            const unsigned long bits =
                sextet(text[i]) << 18 | sextet(text[i + 1]) << 12 | sextet(text[i + 2]) << 6 | sextet(text[i + 3]);
            out[j++] = static_cast<unsigned char>(bits >> 16);
            if (text[i + 2] != '=')
                out[j++] = static_cast<unsigned char>(bits >> 8);
            if (text[i + 3] != '=')
                out[j++] = static_cast<unsigned char>(bits);
        }
        return 1;
    });
}
