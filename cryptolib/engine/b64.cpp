// A second, plain base64 codec (standard alphabet, "=" padding) with heap
// results, beside the exported caller-buffer codec.
#include "engine/engine.h"
#include "export_guard.h"

#include <cstdlib>
#include <cstring>

#include <orvane/Base64Alphabet.h>

namespace {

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
        text[orvane::encodeBase64(in, len, text)] = '\0';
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
            const unsigned sextets[4] = {sextet(text[i]), sextet(text[i + 1]), sextet(text[i + 2]),
                                         sextet(text[i + 3])};
            const std::size_t count = text[i + 2] == '=' ? 1 : text[i + 3] == '=' ? 2 : 3;
            orvane::decodeBase64Group(sextets, count, out + j);
            j += count;
        }
        return 1;
    });
}
