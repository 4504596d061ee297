#include "LogText.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace {

// Bytes of the line end that starts at `pos` in UTF-8 text, 0 when none does.
std::size_t lineEndAt(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (byte(pos) >= 0x0A && byte(pos) <= 0x0D)
        return 1;
    if (byte(pos) == 0xC2 && pos + 1 < text.size() && byte(pos + 1) == 0x85)
        return 2; // NEL
    if (byte(pos) == 0xE2 && pos + 2 < text.size() && byte(pos + 1) == 0x80 &&
        (byte(pos + 2) == 0xA8 || byte(pos + 2) == 0xA9))
        return 3; // LINE SEPARATOR, PARAGRAPH SEPARATOR
    return 0;
}

std::vector<std::string_view> splitAtLineEnds(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = lineEndAt(text, pos);
        if (length == 0) {
            ++pos;
            continue;
        }
        pieces.push_back(text.substr(start, pos - start));
        pos += length;
        start = pos;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

} // namespace

std::string appendLogLine(const std::string& text, const std::string& line, int limit) {
    const std::vector<std::string_view> pieces = splitAtLineEnds(text);
    const std::size_t keep = limit > 0 ? static_cast<std::size_t>(limit) : 0;
    const std::size_t first = pieces.size() > keep ? pieces.size() - keep : 0;
    std::string kept;
    for (std::size_t i = first; i < pieces.size(); ++i) {
        if (i > first)
            kept += '\n';
        kept.append(pieces[i]);
    }
    return kept + line;
}
