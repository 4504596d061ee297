// Text helpers of the engine, and the exported hexadecimal helpers.
#include "engine/engine.h"
#include "engine/engine_state.h"

#include "base64.h"
#include "export_guard.h"
#include "orvane/Hex.h"

#include <cstdlib>
#include <cstring>

namespace zela {

void copyText(char *dst, std::size_t room, const char *src)
{
    if (room == 0)
        return;
    // One byte of room is kept for the NUL: with room 17 at most 16 characters are copied. A null
    // source gives an empty text.
    const std::size_t length = src != nullptr ? strnlen(src, room - 1) : 0;
    if (length > 0)
        std::memcpy(dst, src, length);
    dst[length] = '\0';
}

char *newText(const std::string &text)
{
    // Allocated with malloc and owned by the caller; null when memory runs out. Copying size() + 1
    // bytes brings the NUL along.
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy != nullptr)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

char *newZeroedText(std::size_t room)
{
    return static_cast<char *>(std::calloc(room, 1));
}

std::string base64Text(const unsigned char *bytes, std::size_t length)
{
    const int sourceLength = static_cast<int>(length);
    int room = 0;
    // The first call has no destination and only yields the room needed; the second encodes and
    // sets the real length.
    base64_encode(nullptr, &room, bytes, sourceLength);
    std::string text(static_cast<std::size_t>(room), '\0');
    int written = room;
    // Failure gives an empty text, which makeSignedData takes as its sign of failure.
    if (base64_encode(reinterpret_cast<unsigned char *>(text.data()), &written, bytes, sourceLength) != 0)
        return {};
    text.resize(static_cast<std::size_t>(written));
    return text;
}

std::string hexText(const unsigned char *bytes, std::size_t length)
{
    return orvane::hexText(bytes, length);
}

std::vector<std::string> splitList(const std::string &list)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        // Empty items are dropped, so "a,,b," gives "a" and "b".
        if (end > start)
            items.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

} // namespace zela

extern "C" char *ByteToStr(int count, const unsigned char *bytes)
{
    return zela::engineEntry<char *>([&]() -> char * {
        // A zero count is valid even with null bytes and gives an empty text, not null.
        if (count < 0 || (bytes == nullptr && count > 0))
            return nullptr;
        return zela::newText(zela::hexText(bytes, static_cast<std::size_t>(count)));
    });
}

namespace {

// "0" to "9" by their value; every other character as a letter "A" to "F".
unsigned char digitValue(char c)
{
    return static_cast<unsigned char>(c >= '0' && c <= '9' ? c - '0' : c - 55);
}

} // namespace

extern "C" int ACSII2BYTE(const char *text, unsigned char *out, int n)
{
    return zela::engineEntry<int>([&]() -> int {
        // Reads 2 * n characters without looking for a NUL, so the caller must check the length
        // first, as Init_PIN does. "4F" becomes 4 << 4 | 15 = 0x4F.
        for (int i = 0; i < n; ++i)
            out[i] = static_cast<unsigned char>(digitValue(text[2 * i]) << 4 | digitValue(text[2 * i + 1]));
        return n;
    });
}

extern "C" int test(int n)
{
    return zela::engineEntry<int>([&]() -> int { return n; });
}
