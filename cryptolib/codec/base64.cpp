#include "base64.h"
#include "export_guard.h"

#include <climits>

#include <orvane/Base64Alphabet.h>

namespace {

using orvane::base64Sextet;

// A line feed, or a carriage return that a line feed follows.
bool isLineBreakAt(const unsigned char* src, int slen, int i)
{
    return src[i] == '\n' || (src[i] == '\r' && i + 1 < slen && src[i + 1] == '\n');
}

// Bytes of one group of four characters: three, less one per "=".
int decodeGroup(const unsigned char* chars, unsigned char* out)
{
    unsigned sextets[4] = {};
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
        if (chars[k] == '=')
            ++pads;
        else
            sextets[k] = static_cast<unsigned>(base64Sextet(chars[k]));
    }
    const int count = 3 - pads;
    if (count > 0)
        orvane::decodeBase64Group(sextets, static_cast<std::size_t>(count), out);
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
        const int written =
            static_cast<int>(orvane::encodeBase64(src, static_cast<std::size_t>(slen), reinterpret_cast<char*>(dst)));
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
