// Fuzzes what the agent does with the bytes a page sends: the completion test
// while reading chunk by chunk, the parsing into an HttpReqInfo, form
// decoding, and the masking and cutting of the logged text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "HttpRequestParser.h"
#include "SensitiveParameters.h"
#include "Utf8Text.h"

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The first byte sets the chunk size, so the reads split the text anywhere.
void feedInChunks(const std::string& text, std::size_t chunk)
{
    httpreq::RequestCompletion completion;
    std::string sofar;
    for (std::size_t at = 0; at < text.size(); at += chunk) {
        sofar += text.substr(at, chunk);
        if (completion.isComplete(sofar))
            break;
    }
}

void parse(const std::string& text)
{
    std::unique_ptr<HttpReqInfo> info;
    const int result = httpreq::parseRequestText(text, static_cast<long>(utf16Length(text)), info);
    require(result == 0 || result == -1);
    if (result != 0)
        return;
    require(!info->requestServiceName().empty() || info->parameter("ExecMethod").has_value());
    for (const auto& [name, value] : info->requestParameter())
        require(isValidUtf8(value));
}

void maskAndCut(const std::string& text)
{
    const std::string shown = maskRequestText(toValidUtf8(text));
    require(isValidUtf8(shown));
    const std::string cut = utf16Prefix(shown, 6000);
    require(isValidUtf8(cut) && utf16Length(cut) <= 6000);
    maskFormText(text, sensitiveMethodsNamedIn(text));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    feedInChunks(text, chunk);
    parse(text);
    httpreq::dataInToMap(text);
    maskAndCut(text);
    return 0;
}
