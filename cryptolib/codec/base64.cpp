#include "base64.h"
#include "export_guard.h"

#include <climits>

#include <orvane/Base64Alphabet.h>

namespace {

using orvane::base64Sextet;
using orvane::kBase64Alphabet;

// A line feed, or a carriage return that a line feed follows.
bool isLineBreakAt(const unsigned char* src, int slen, int i)
{
    return src[i] == '\n' || (src[i] == '\r' && i + 1 < slen && src[i + 1] == '\n');
}

// Four characters for up to three bytes; missing bytes become "=".
void encodeGroup(const unsigned char* bytes, int count, unsigned char* out)
{
    const unsigned long bits = (static_cast<unsigned long>(bytes[0]) << 16) |
                               (count > 1 ? static_cast<unsigned long>(bytes[1]) << 8 : 0) | (count > 2 ? bytes[2] : 0);
    out[0] = kBase64Alphabet[(bits >> 18) & 0x3F];
    out[1] = kBase64Alphabet[(bits >> 12) & 0x3F];
    out[2] = count > 1 ? kBase64Alphabet[(bits >> 6) & 0x3F] : '=';
    out[3] = count > 2 ? kBase64Alphabet[bits & 0x3F] : '=';
}

// Bytes of one group of four characters: three, less one per "=".
int decodeGroup(const unsigned char* chars, unsigned char* out)
{
    unsigned long bits = 0;
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
        bits <<= 6;
        if (chars[k] == '=')
            ++pads;
        else
            bits |= static_cast<unsigned long>(base64Sextet(chars[k]));
    }
    const int count = 3 - pads;
    for (int k = 0; k < count; ++k)
        out[k] = static_cast<unsigned char>((bits >> (16 - 8 * k)) & 0xFF);
    return count;
}

// Checks the text and counts the characters that are not line breaks.
// Returns 0 or BASE64_INVALID_CHARACTER.
int scanText(const unsigned char* src, int slen, int* counted)
{
    int count = 0;
    int pads = 0;
    for (int i = 0; i < slen; ++i) {
        if (isLineBreakAt(src, slen, i))
            continue;
        if (src[i] == '=') {
            if (++pads > 2)
                return BASE64_INVALID_CHARACTER;
        } else if (base64Sextet(src[i]) < 0 || pads > 0) {
            return BASE64_INVALID_CHARACTER;
        }
        ++count;
    }
    *counted = count;
    return 0;
}

} // namespace

extern "C" int base64_encode(unsigned char* dst, int* dlen, const unsigned char* src, int slen)
{
    return zela::plainEntry<int>([&]() -> int {
        if (slen <= 0)
            return 0;
        // Room for 4 characters per started group of 3 bytes and the NUL, in 64 bits
        // so that no source length can overflow the sum.
        const long long needed = (static_cast<long long>(slen) + 2) / 3 * 4 + 1;
        if (needed > INT_MAX)
            return BASE64_BUFFER_TOO_SMALL;
        if (*dlen < needed) {
            *dlen = static_cast<int>(needed);
            return BASE64_BUFFER_TOO_SMALL;
        }
        int written = 0;
        for (int i = 0; i < slen; i += 3, written += 4)
            encodeGroup(src + i, slen - i < 3 ? slen - i : 3, dst + written);
        dst[written] = '\0';
        *dlen = written;
        return 0;
    });
}

extern "C" int base64_decode(unsigned char* dst, int* dlen, const unsigned char* src, int slen)
{
    return zela::plainEntry<int>([&]() -> int {
        int count = 0;
        if (const int rc = scanText(src, slen, &count); rc != 0)
            return rc;
        if (count == 0)
            return 0;
        // Every counted character, "=" included, stands for 6 bits.
        const int needed = static_cast<int>((static_cast<long long>(count) * 6 + 7) / 8);
        if (*dlen < needed) {
            *dlen = needed;
            return BASE64_BUFFER_TOO_SMALL;
        }
        unsigned char group[4];
        int filled = 0;
        int written = 0;
        for (int i = 0; i < slen; ++i) {
            if (src[i] == '\r' || src[i] == '\n')
                continue;
            group[filled++] = src[i];
            if (filled == 4) {
                written += decodeGroup(group, dst + written);
                filled = 0;
            }
        }
        *dlen = written;
        return 0;
    });
}
