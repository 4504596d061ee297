#include "LogText.h"

#include <cstddef>
#include <string_view>

namespace {

// Bytes of the line end that starts at `pos` in UTF-8 text, 0 when none does.
std::size_t lineEndAt(std::string_view text, std::size_t pos)
{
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

// Appends the pieces of `text` between its line ends to `pieces`.
void splitAtLineEnds(std::string_view text, std::deque<std::string>& pieces)
{
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = lineEndAt(text, pos);
        if (length == 0) {
            ++pos;
            continue;
        }
        pieces.emplace_back(text.substr(start, pos - start));
        pos += length;
        start = pos;
    }
    pieces.emplace_back(text.substr(start));
}

} // namespace

std::string appendLogLine(const std::string& text, const std::string& line, int limit)
{
    return LogLines().append(text, line, limit);
}

const std::string& LogLines::append(const std::string& currentText, const std::string& line, int limit)
{
    if (pieces_.empty() || currentText != text_) {
        pieces_.clear();
        splitAtLineEnds(currentText, pieces_);
    }
    const std::size_t keep = limit > 0 ? static_cast<std::size_t>(limit) : 0;
    while (pieces_.size() > keep)
        pieces_.pop_front();
    text_.clear();
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        if (i > 0)
            text_ += '\n';
        text_ += pieces_[i];
    }
    text_ += line;
    // The pieces of the new text: the last kept piece runs on into the line.
    std::string last = pieces_.empty() ? std::string() : std::move(pieces_.back());
    if (!pieces_.empty())
        pieces_.pop_back();
    splitAtLineEnds(last + line, pieces_);
    return text_;
}
