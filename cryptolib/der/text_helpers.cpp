// Byte, hexadecimal and base64 helpers and the debug printers.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base64.h"
#include "der_entry.h"
#include "zela_der.h"
#include "orvane/Hex.h"

using namespace zela::der;

namespace {

// A pair read as a hexadecimal number: reading stops at the first
// character that is not a digit.
unsigned char pairValue(char high, char low)
{
    // "41" gives 4 * 16 + 1 = 65, "4G" gives 4 and "G4" gives 0. No pair is reported as an error,
    // so hexDecode succeeds on such text as well.
    const int first = orvane::hexDigitValue(high);
    if (first < 0)
        return 0;
    const int second = orvane::hexDigitValue(low);
    return static_cast<unsigned char>(second < 0 ? first : first * 16 + second);
}

// "[a,b,...]\n" with each byte written by item.
template <class Item>
void printFramed(const unsigned char *bytes, int count, Item item)
{
    std::fputc('[', stdout);
    // The null test sits in the loop condition, so a null pointer or a count of 0 or less still
    // prints the empty frame "[]".
    for (int i = 0; bytes != nullptr && i < count; ++i) {
        if (i != 0)
            std::fputc(',', stdout);
        item(bytes[i]);
    }
    std::fputs("]\n", stdout);
}

// Prints count bytes of a field of room bytes; a negative count prints
// nothing, a larger one stops at the field's end.
void printField(const unsigned char *field, long count, long room)
{
    if (count < 0)
        return;
    // Taking the minimum before the cast keeps the value within the size of a field, which fits an
    // int.
    printHexArray(field, static_cast<int>(std::min(count, room)));
}

} // namespace

extern "C" {

// Reads the four bytes as a big-endian number: 00 00 01 02 gives 258. bytes must point to four
// readable bytes.
unsigned int byteArrayToInt(const unsigned char bytes[4])
{
    return orvane::guardedEntry(
        [&] {
            // Each byte is widened to unsigned before its shift. Left alone it would be promoted
            // to int, where 0x80 shifted by 24 does not fit.
            return (static_cast<unsigned int>(bytes[0]) << 24) | (static_cast<unsigned int>(bytes[1]) << 16) |
                   (static_cast<unsigned int>(bytes[2]) << 8) | bytes[3];
        },
        [](orvane::EntryFailure) { return 0u; });
}

void intToByteArray(int value, unsigned char out[4])
{
    guardedVoid([&] {
        const auto bits = static_cast<unsigned int>(value);
        // The shifts run 24, 16, 8, 0, so the highest byte comes first, as byteArrayToInt expects.
        // -2 becomes FF FF FF FE.
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<unsigned char>(bits >> (24 - 8 * i));
    });
}

// out must have room for 2 * len + 2 bytes: 8 for three input bytes. A null bytes pointer is
// accepted only together with len 0, which leaves two zero bytes in out.
int hexEncode(const unsigned char *bytes, int len, char *out)
{
    return guarded(
        [&] {
            if (out == nullptr || len < 0 || len > ZELA_HEX_MAX_INPUT || (bytes == nullptr && len != 0))
                return int{ZELA_HEX_BAD_OUTPUT};
            std::memset(out, 0, 2 * static_cast<std::size_t>(len) + 2);
            if (len > 0)
                orvane::writeHex(bytes, static_cast<std::size_t>(len), out);
            return int{ZELA_DER_OK};
        },
        ZELA_HEX_BAD_OUTPUT);
}

// *len is the room in out on entry and the number of decoded bytes on success. When the room is
// too small it receives the size needed, so a first call with a null out can ask for it: "4A6F"
// answers ZELA_HEX_NO_ROOM with *len set to 2.
int hexDecode(const char *text, unsigned char *out, int *len)
{
    return guarded(
        [&] {
            if (text == nullptr || text[0] == '\0')
                return int{ZELA_HEX_EMPTY};
            const std::size_t textLen = std::strlen(text);
            if (textLen % 2 != 0)
                return int{ZELA_HEX_ODD_LENGTH};
            if (len == nullptr)
                return int{ZELA_HEX_NO_ROOM};
            const std::size_t half = textLen / 2;
            // A null out counts as no room. The text is not empty and has an even length, so half
            // is at least 1 and a null out leaves through the branch below, before the memset.
            const std::size_t room = out == nullptr || *len < 0 ? 0 : static_cast<std::size_t>(*len);
            if (half > room) {
                *len = half > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(half);
                return int{ZELA_HEX_NO_ROOM};
            }
            // Clears all the room the caller declared, not just the decoded part, so *len must not
            // exceed the real buffer.
            std::memset(out, 0, room);
            for (std::size_t i = 0; i < half; ++i)
                out[i] = pairValue(text[2 * i], text[2 * i + 1]);
            *len = static_cast<int>(half);
            return int{ZELA_DER_OK};
        },
        ZELA_HEX_EMPTY);
}

int base64Encode(unsigned char *dst, int *dlen, const unsigned char *src, int slen)
{
    return guarded([&] {
        if (dlen == nullptr)
            return int{ZELA_DER_B64_TOO_SMALL};
        // *dlen bytes are cleared before src is read, so src must not overlap dst, and *dlen has
        // to be the true size of dst on entry.
        if (dst != nullptr && *dlen > 0)
            std::memset(dst, 0, static_cast<std::size_t>(*dlen));
        return base64_encode(dst, dlen, src, slen);
    });
}

int base64Decode(unsigned char *dst, int *dlen, const unsigned char *src, int slen)
{
    return guarded([&] {
        if (dlen == nullptr)
            return int{ZELA_DER_B64_TOO_SMALL};
        // As in base64Encode, the whole destination is cleared first, which rules out decoding in
        // place.
        if (dst != nullptr && *dlen > 0)
            std::memset(dst, 0, static_cast<std::size_t>(*dlen));
        return base64_decode(dst, dlen, src, slen);
    });
}

void printByteArray(const unsigned char *bytes, int count)
{
    guardedVoid([&] {
        // Bytes are shown as signed numbers: 0x7F prints as 127, 0x80 as -128 and 0xFF as -1.
        printFramed(bytes, count,
                    [](unsigned char byte) { std::printf("%i", static_cast<int>(static_cast<signed char>(byte))); });
    });
}

void printHexArray(const unsigned char *bytes, int count)
{
    guardedVoid([&] {
        printFramed(bytes, count, [](unsigned char byte) { std::printf("%s", orvane::hexText(&byte, 1).c_str()); });
    });
}

void printRsaPrivateKey(int extra, const MobileKeyBlock *block)
{
    guardedVoid([&] {
        if (block == nullptr)
            return;
        const MobileKeyBlock &b = *block;
        // The precision ends the read after four characters, so the field needs no closing NUL.
        // The two date fields below are bounded by their size in the same way.
        std::printf("header:%.4s\n", b.header);
        std::printf("keyBits:%d\n", b.keyBits);
        std::printf("publicExponent:\n");
        printField(b.publicExponent, static_cast<long>(extra) + 4, sizeof b.publicExponent);
        std::printf("modulus:\n");
        // For a 2048-bit key and an extra of 0 this prints 256 bytes. extra lengthens or shortens
        // both this field and the exponent, and printField stops at the field's end.
        printField(b.modulus, static_cast<long>(b.keyBits / 8) + extra, sizeof b.modulus);
        // printf treats a negative precision as if none were given and would read on to a NUL, so
        // the length is clamped from below as well as from above.
        const int cnLength = std::clamp<int>(b.cnLength, 0, sizeof b.CN);
        std::printf("CN:%.*s\n", cnLength, b.CN);
        std::printf("serial:\n");
        printField(b.serial, b.serialLength, sizeof b.serial);
        std::printf("certHash:\n");
        printField(b.certHash, sizeof b.certHash, sizeof b.certHash);
        std::printf("certNotbefore:%.*s\n", static_cast<int>(sizeof b.notBefore), b.notBefore);
        std::printf("certNotafter:%.*s\n", static_cast<int>(sizeof b.notAfter), b.notAfter);
        std::printf("cert:\n");
        printField(b.cert, b.certLength, sizeof b.cert);
    });
}

} // extern "C"
