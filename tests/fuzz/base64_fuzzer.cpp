// The library's two base64 decoders on any text: base64_decode (the codec
// with the caller's buffer and the size query) and b64_decode (the engine's
// codec). What either accepts must encode back to a text that decodes to the
// same bytes, and never write past the room it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "codec/base64.h"
#include "engine/engine.h"

namespace {

// Decodes with the room the size query asks for; the bytes, or nothing when
// the text is refused.
std::optional<std::vector<unsigned char>> decodeText(const unsigned char* text, int length)
{
    int room = 0;
    if (base64_decode(nullptr, &room, text, length) != BASE64_BUFFER_TOO_SMALL)
        return std::nullopt;
    // Exactly the room the size query gave, so any overrun shows.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(room));
    int written = room;
    if (base64_decode(bytes.data(), &written, text, length) != 0)
        return std::nullopt;
    orvane::test::require(written >= 0 && written <= room);
    bytes.resize(static_cast<std::size_t>(written));
    return bytes;
}

void codec(const std::string& text)
{
    const auto bytes = decodeText(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (!bytes || bytes->empty())
        return;
    const int size = static_cast<int>(bytes->size());
    int room = 0;
    orvane::test::require(base64_encode(nullptr, &room, bytes->data(), size) == BASE64_BUFFER_TOO_SMALL);
    std::vector<unsigned char> again(static_cast<std::size_t>(room));
    int length = room;
    orvane::test::require(base64_encode(again.data(), &length, bytes->data(), size) == 0 && length < room);
    const auto back = decodeText(again.data(), length);
    orvane::test::require(back && *back == *bytes);
}

void engine(const std::string& text)
{
    const std::size_t room = b64_decoded_size(text.c_str());
    std::vector<unsigned char> bytes(room);
    if (b64_decode(text.c_str(), bytes.data(), room) != 1 || room == 0)
        return;
    char* again = b64_encode(bytes.data(), room);
    orvane::test::require(again != nullptr);
    std::vector<unsigned char> back(room);
    orvane::test::require(b64_decode(again, back.data(), room) == 1 && back == bytes);
    std::free(again);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    codec(text);
    // The engine's decoder reads a NUL-terminated text.
    engine(orvane::test::fields(data, size, 1)[0]);
    return 0;
}
