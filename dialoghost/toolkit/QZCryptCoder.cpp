// Hexadecimal, base64 and PEM armour.
#include "toolkit/QZCryptCoder.h"

#include "toolkit/QZXCryptInternal.h"
#include "orvane/Base64Alphabet.h"
#include "orvane/Hex.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace {

const char base64_pad = '=';
// Must stay a multiple of four: each line then holds whole groups, 48 bytes for 64 characters, so
// padding can appear in the last line alone.
constexpr std::size_t kLineLength = 64;
// The bytes that one line of kLineLength characters holds.
constexpr std::size_t kLineBytes = kLineLength / 4 * 3;
constexpr std::size_t kMaxLabel = 110;

// Rounds up to whole groups of three bytes, so 0 gives 0, 1 to 3 give 4 and 4 gives 8. No
// terminator is counted.
std::size_t groupsSize(std::size_t length)
{
    return (length + 2) / 3 * 4;
}

// Adds one line end for each line begun: 48 bytes make 64 + 1 = 65 characters, 49 make 68 + 2 =
// 70, and none make 0. It must agree with what writeBase64 writes when broken, since buffers are
// sized by it.
std::size_t brokenSize(std::size_t length)
{
    const std::size_t n = groupsSize(length);
    return n + (n + kLineLength - 1) / kLineLength;
}

// Writes the groups of four characters, with "\n" after every 64 characters
// and after the last line when broken; returns the number written.
std::size_t writeBase64(const unsigned char* in, std::size_t length, unsigned char* out, bool broken)
{
    char* text = reinterpret_cast<char*>(out);
    if (!broken)
        return orvane::encodeBase64(in, length, text);
    std::size_t written = 0;
    // Each pass but the last encodes 48 bytes, a multiple of three, so no padding falls inside the
    // text; a short last line gets its line end too.
    for (std::size_t i = 0; i < length; i += kLineBytes) {
        written += orvane::encodeBase64(in + i, std::min(kLineBytes, length - i), text + written);
        text[written++] = '\n';
    }
    return written;
}

// Base64 into a caller's buffer of capacity *bufferLength, or into a new
// zero-terminated one when *buffer is NULL.
template <class Length>
uint32_t encodeInto(const unsigned char* bytes, std::size_t length, unsigned char** buffer, Length* bufferLength,
                    bool broken)
{
    if ((bytes == nullptr && length > 0) || buffer == nullptr || bufferLength == nullptr)
        return QZX_BAD_ARGUMENT;
    // Base64 grows the input by about a third, plus line ends, so half the range keeps the size
    // sums below from wrapping.
    if (length > std::numeric_limits<std::size_t>::max() / 2)
        return QZX_NO_MEMORY;
    const std::size_t size = broken ? brokenSize(length) : groupsSize(length);
    if (size > std::numeric_limits<Length>::max())
        return QZX_NO_MEMORY;
    if (*buffer == nullptr) {
        auto* block = static_cast<unsigned char*>(QZCryptMemAlloc(size + 1));
        if (block == nullptr)
            return QZX_NO_MEMORY;
        *buffer = block;
    } else if (*bufferLength < size) {
        *bufferLength = static_cast<Length>(size);
        return QZX_BUFFER_TOO_SMALL;
    }
    *bufferLength = static_cast<Length>(writeBase64(bytes, length, *buffer, broken));
    return QZX_OK;
}

// Decodes into out, which holds room for capacity bytes; returns the code
// and the number of bytes completed.
uint32_t decodeBase64(const unsigned char* text, std::size_t length, unsigned char* out, std::size_t capacity,
                      std::size_t& written)
{
    unsigned values[4] = {};
    unsigned counter = 0;
    written = 0;
    bool padded = false;
    for (std::size_t i = 0; i < length && text[i] != 0; ++i) {
        const unsigned char c = text[i];
        if (c == '\n' || c == '\r')
            continue;
        if (c == base64_pad) {
            padded = true;
            break;
        }
        const int value = orvane::base64Sextet(c == ' ' ? static_cast<unsigned char>('+') : c);
        if (value < 0)
            return QZX_BAD_BASE64;
        values[counter++] = static_cast<unsigned>(value);
        if (counter == 4) {
            // Checked before the write, so out does not receive more than capacity bytes even if
            // the caller's estimate was short.
            if (written + 3 > capacity)
                return QZX_BAD_BASE64;
            orvane::decodeBase64Group(values, 3, out + written);
            written += 3;
            counter = 0;
        }
    }
    if (!padded)
        return counter == 0 ? QZX_OK : QZX_BAD_BASE64;
    // Two sextets carry one last byte and three carry two. "QUI=" stops with counter 3 and yields
    // the two bytes "AB"; a pad after none or one sextet has no byte to complete and is refused.
    if (counter != 2 && counter != 3)
        return QZX_BAD_BASE64;
    if (written + counter - 1 > capacity)
        return QZX_BAD_BASE64;
    orvane::decodeBase64Group(values, counter - 1, out + written);
    written += counter - 1;
    return QZX_OK;
}

bool isBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string armourLine(const char* word, std::string_view label)
{
    return std::string("-----") + word + " " + std::string(label) + "-----";
}

// Finds the base64 body of an armoured text for one label. Returns 0 with
// the body, 1 when the text is not armoured with this label, or 5045.
int findBody(std::string_view text, std::size_t start, std::size_t last, std::string_view label, std::string_view& body)
{
    if (label.size() > kMaxLabel)
        return QZX_BAD_ENCODING;
    const std::string begin = armourLine("BEGIN", label);
    // The two armour lines take 16 and 14 characters besides the label, hence 2 * label + 30; a
    // text no longer than that has no room for a body. Answer 1 lets the caller try its next
    // label.
    if (text.size() <= 2 * label.size() + 30 || text.compare(start, begin.size(), begin) != 0)
        return 1;
    std::size_t pos = start + begin.size();
    while (pos < last && isBlank(text[pos]))
        ++pos;
    if (pos >= last)
        return QZX_BAD_ENCODING;
    // Base64 has no '-', so the first one after the BEGIN line has to open the END line. A dash
    // sooner, as in a header line "Proc-Type", fails the comparison below with QZX_BAD_ENCODING.
    const std::size_t dash = text.find('-', pos);
    if (dash == std::string_view::npos || dash >= last)
        return QZX_BAD_ENCODING;
    const std::string end = armourLine("END", label);
    if (text.compare(dash, end.size(), end) != 0)
        return QZX_BAD_ENCODING;
    // The line end before the END line is still part of the body; QZXCrypt_Decode trims it.
    body = text.substr(pos, dash - pos);
    return 0;
}

} // namespace

uint32_t HexToInt(char character)
{
    const int value = orvane::hexDigitValue(character);
    if (value < 0)
        return QZX_BAD_HEX;
    return static_cast<uint32_t>(value);
}

// Length counts characters, two for each byte, so an odd length is refused. *out and *outLength
// are set before the digits are read: after QZX_BAD_HEX, *out still holds the block, which the
// caller owns, and *outLength the full size.
uint32_t QZXCrypt_HexDecode(const char* hex, uint32_t length, unsigned char** out, uint32_t* outLength)
{
    if (hex == nullptr || length % 2 != 0 || out == nullptr || outLength == nullptr)
        return QZX_BAD_ARGUMENT;
    *outLength = length / 2;
    auto* bytes = static_cast<unsigned char*>(QZCryptMemAlloc(length / 2 + 1));
    *out = bytes;
    if (bytes == nullptr)
        return QZX_NO_MEMORY;
    for (uint32_t i = 0; i < length; i += 2) {
        const uint32_t high = HexToInt(hex[i]);
        const uint32_t low = HexToInt(hex[i + 1]);
        if (high == QZX_BAD_HEX || low == QZX_BAD_HEX)
            return QZX_BAD_HEX;
        bytes[i / 2] = static_cast<unsigned char>(high * 16 + low);
    }
    return QZX_OK;
}

uint32_t QZXCrypt_HexEncode(const unsigned char* bytes, uint32_t length, char** out, uint32_t* outLength)
{
    if (bytes == nullptr)
        return QZX_NO_MEMORY;
    // Two characters for each byte must still fit the 32-bit *outLength, which leaves the
    // terminator out.
    if (out == nullptr || outLength == nullptr || length > std::numeric_limits<uint32_t>::max() / 2)
        return QZX_BAD_ARGUMENT;
    *outLength = 2 * length;
    auto* text = static_cast<char*>(QZCryptMemAlloc(2 * static_cast<std::size_t>(length) + 1));
    *out = text;
    if (text == nullptr)
        return QZX_NO_MEMORY;
    orvane::writeHex(bytes, length, text);
    return QZX_OK;
}

uint32_t qzbase64_encode(const unsigned char* bytes, uint32_t length, unsigned char** buffer, uint32_t* bufferLength)
{
    return encodeInto(bytes, length, buffer, bufferLength, true);
}

uint32_t qzbase64_encode_ex(const unsigned char* bytes, std::size_t length, unsigned char** buffer,
                            std::size_t* bufferLength)
{
    return encodeInto(bytes, length, buffer, bufferLength, false);
}

uint32_t qzbase64_decode(const unsigned char* text, uint32_t length, unsigned char** buffer, uint32_t* bufferLength)
{
    if (text == nullptr || buffer == nullptr || bufferLength == nullptr)
        return QZX_BAD_ARGUMENT;
    // Only pads at the very end are counted. With "QUI=\n" the line end hides the pad, so size
    // below comes to 3 although 2 bytes result; size is an upper bound, and *bufferLength receives
    // the real count on success.
    std::size_t pads = 0;
    while (pads < length && text[length - 1 - pads] == base64_pad)
        ++pads;
    std::size_t lineEnds = 0;
    for (uint32_t i = 0; i < length; ++i)
        lineEnds += text[i] == '\n' || text[i] == '\r';
    const std::size_t effective = length - lineEnds;
    // More than two pads can only be malformed; they would also claim more
    // room than the text's characters fill.
    if (effective % 4 != 0 || pads > 2)
        return QZX_BAD_BASE64;
    const std::size_t size = effective / 4 * 3 - pads;
    unsigned char* out = *buffer;
    // Owns a new block until decoding has succeeded, so a malformed text frees it and leaves
    // *buffer NULL. A caller's own buffer may by then hold part of the output.
    QzxMemPtr<unsigned char> allocated;
    if (out == nullptr) {
        allocated.reset(static_cast<unsigned char*>(QZCryptMemAlloc(size + 1)));
        if (!allocated)
            return QZX_NO_MEMORY;
        out = allocated.get();
    } else if (*bufferLength < size) {
        *bufferLength = static_cast<uint32_t>(size);
        return QZX_BUFFER_TOO_SMALL;
    }
    std::size_t written = 0;
    const uint32_t result = decodeBase64(text, length, out, size, written);
    if (result != QZX_OK)
        return result;
    *buffer = allocated ? allocated.release() : out;
    *bufferLength = static_cast<uint32_t>(written);
    return QZX_OK;
}

uint32_t QZXCrypt_EncodeEx(const unsigned char* bytes, std::size_t length, CryptBlob* blob)
{
    if (blob == nullptr)
        return QZX_BAD_ARGUMENT;
    return qzbase64_encode_ex(bytes, length, &blob->data, &blob->length);
}

uint32_t QZXCrypt_Encode(const unsigned char* bytes, std::size_t length, CryptBlob* blob, const char* label)
{
    if (bytes == nullptr || length == 0 || blob == nullptr || length > std::numeric_limits<std::size_t>::max() / 2)
        return QZX_BAD_ARGUMENT;
    const std::size_t body = brokenSize(length);
    // A NULL or empty label leaves both armour lines out and gives just the broken base64.
    const std::string begin = label && *label ? armourLine("BEGIN", label) + "\n" : "";
    const std::string end = label && *label ? armourLine("END", label) + "\n" : "";
    // With label "X" and 3 bytes this is 18 + 5 + 16 = 39.
    const std::size_t total = begin.size() + body + end.size();
    unsigned char* out = blob->data;
    if (out == nullptr) {
        out = static_cast<unsigned char*>(QZCryptMemAlloc(total + 1));
        if (out == nullptr)
            return QZX_NO_MEMORY;
        blob->data = out;
    } else if (blob->length < total) {
        blob->length = total;
        return QZX_BUFFER_TOO_SMALL;
    }
    std::memcpy(out, begin.data(), begin.size());
    writeBase64(bytes, length, out + begin.size(), true);
    // The END line is placed by brokenSize's figure, not by the count writeBase64 returns, so the
    // two must match exactly.
    std::memcpy(out + begin.size() + body, end.data(), end.size());
    blob->length = total;
    return QZX_OK;
}

std::size_t qzxArmourStart(std::string_view text)
{
    std::size_t start = 0;
    // Stopping one short of the end keeps the result a valid index for a text that is not empty,
    // even one of white space alone; qzxLooksArmoured relies on that.
    while (start + 1 < text.size() && isBlank(text[start]))
        ++start;
    return start;
}

bool qzxLooksArmoured(std::string_view text)
{
    return !text.empty() && text[qzxArmourStart(text)] == '-';
}

uint32_t QZXCrypt_Decode(const char* text, std::size_t length, CryptBlob* blob, const char* labels)
{
    if (text == nullptr || length == 0 || blob == nullptr)
        return QZX_BAD_ARGUMENT;
    const std::string_view all(text, length);
    const std::size_t last = length - 1;
    const std::size_t start = qzxArmourStart(all);

    std::string_view body = all.substr(start);
    // The labels are alternatives separated by ';' and tried from left to right. Without labels,
    // or if none matches, the text past its leading white space goes to the base64 decoder as it
    // stands.
    if (labels != nullptr && qzxLooksArmoured(all)) {
        std::string_view list(labels);
        while (true) {
            const std::size_t separator = list.find(';');
            const int found = findBody(all, start, last, list.substr(0, separator), body);
            if (found == 0)
                break;
            // A matching BEGIN line with a malformed remainder ends the search, as does an
            // overlong label; later labels are not tried.
            if (found != 1)
                return static_cast<uint32_t>(found);
            if (separator == std::string_view::npos) {
                body = all.substr(start);
                break;
            }
            list.remove_prefix(separator + 1);
        }
    }
    // A blank left at the end would be read as '+', and a line end after the pads would keep
    // qzbase64_decode from counting them.
    while (!body.empty() && isBlank(body.back()))
        body.remove_suffix(1);
    if (body.size() > std::numeric_limits<uint32_t>::max())
        return QZX_BAD_ARGUMENT;

    unsigned char* buffer = blob->data;
    // qzbase64_decode works with 32-bit lengths, so a larger capacity is capped; the body is
    // limited to that range as well and decodes to less.
    uint32_t capacity =
        static_cast<uint32_t>(std::min<std::size_t>(blob->length, std::numeric_limits<uint32_t>::max()));
    const uint32_t result = qzbase64_decode(reinterpret_cast<const unsigned char*>(body.data()),
                                            static_cast<uint32_t>(body.size()), &buffer, &capacity);
    // On any other result the blob keeps the pointer and length it came with.
    if (result == QZX_OK || result == QZX_BUFFER_TOO_SMALL) {
        blob->data = buffer;
        blob->length = capacity;
    }
    return result;
}
