/*
 * Wraps the library's C-style base64 calls as string functions, so that both directions share one
 * routine for sizing, converting and trimming.
 */
#include "Tools.h"

#include "base64.h"

#include <stdexcept>

namespace orvane::test {
namespace {

// Sizes the output with a first call that has a null destination, then converts.
std::string throughCodec(int (*codec)(unsigned char*, int*, const unsigned char*, int), const std::string& input)
{
    const auto* source = reinterpret_cast<const unsigned char*>(input.data());
    const int size = static_cast<int>(input.size());
    int length = 0;
    // Any other answer to the sizing call yields an empty text, so callers cannot tell refused
    // input from empty input.
    if (codec(nullptr, &length, source, size) != BASE64_BUFFER_TOO_SMALL)
        return "";
    std::string out(static_cast<size_t>(length), '\0');
    if (codec(reinterpret_cast<unsigned char*>(out.data()), &length, source, size) != 0)
        throw std::runtime_error("base64 conversion failed");
    // The second call updates length; the text is cut to what was really written.
    out.resize(static_cast<size_t>(length));
    return out;
}

} // namespace

std::string base64Text(const std::string& bytes)
{
    return throughCodec(base64_encode, bytes);
}

std::string base64Bytes(const std::string& text)
{
    return throughCodec(base64_decode, text);
}

} // namespace orvane::test
