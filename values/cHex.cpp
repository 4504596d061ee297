#include "cHex.h"

#include <climits>
#include <cstring>
#include <utility>

namespace {

// Decoding one character: the character is upper-cased (ASCII letters only,
// whatever the C locale); a code up to that of '9' has the value
// code - '0', any other code - 55, so 'A' to 'F' give 10 to 15.
int nibble(char c)
{
    int code = static_cast<unsigned char>(c);
    if (code >= 'a' && code <= 'z')
        code -= 'a' - 'A';
    return code <= '9' ? code - '0' : code - 55;
}

} // namespace

bool cHex::encode(const unsigned char* src, int n)
{
    // cBytes::convertToHex empties the result first and refuses the same cases.
    return result_.convertToHex(src, n);
}

bool cHex::decode(const char* text)
{
    if (text == nullptr) {
        result_.bytesFree();
        return false;
    }
    return decode(text, std::strlen(text));
}

bool cHex::decode(const std::string& text)
{
    return decode(text.data(), text.size());
}

bool cHex::decode(const char* text, std::size_t length)
{
    if (length == 0 || length % 2 != 0 || length / 2 > static_cast<std::size_t>(INT_MAX - 4)) {
        result_.bytesFree();
        return false;
    }
    const int n = static_cast<int>(length / 2);
    cBytes out(n);
    unsigned char* data = out.bytesAddr();
    for (int i = 0; i < n; ++i) {
        // (first × 16 + second) modulo 256; the conversion to unsigned char is
        // exactly that, negative values included.
        data[i] = static_cast<unsigned char>(nibble(text[2 * i]) * 16 + nibble(text[2 * i + 1]));
    }
    // The text may lie in the old result: it is released only now.
    result_ = std::move(out);
    return true;
}
