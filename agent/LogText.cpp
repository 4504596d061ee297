#include "LogText.h"

#include <algorithm>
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

// Calls `piece(start, length)` for each piece of `text` between its line
// ends, in order (a text gives one piece more than it has line ends); true
// when every line end is a single LF.
template <class Piece>
bool forEachPiece(std::string_view text, Piece piece)
{
    bool onlyLf = true;
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = lineEndAt(text, pos);
        if (length == 0) {
            ++pos;
            continue;
        }
        onlyLf = onlyLf && text[pos] == '\n';
        piece(start, pos - start);
        pos += length;
        start = pos;
    }
    piece(start, text.size() - start);
    return onlyLf;
}

} // namespace

std::string appendLogLine(const std::string& text, const std::string& line, int limit)
{
    return LogLines().append(text, line, limit);
}

LogLines::LogLines() : pieces_{0} {}

const std::string& LogLines::append(const std::string& currentText, const std::string& line, int limit)
{
    if (currentText != text_)
        resync(currentText);
    normalise();
    const std::size_t keep = limit > 0 ? static_cast<std::size_t>(limit) : 0;
    // The oldest pieces go with the LF after each; with none kept, all of it.
    std::size_t cut = 0;
    for (; pieces_.size() > keep; pieces_.pop_front())
        cut += pieces_.front() + 1;
    text_.erase(0, std::min(cut, text_.size()));
    appendSplit(line);
    return text_;
}

void LogLines::resync(const std::string& text)
{
    text_ = text;
    pieces_.clear();
    tailStart_ = 0;
    joined_ = forEachPiece(text_, [this](std::size_t, std::size_t length) { pieces_.push_back(length); });
}

void LogLines::normalise()
{
    if (joined_)
        return;
    // Only the tail can have other line ends; its pieces keep their lengths.
    const std::string tail = text_.substr(tailStart_);
    text_.resize(tailStart_);
    forEachPiece(tail, [&](std::size_t start, std::size_t length) {
        if (start > 0)
            text_ += '\n';
        text_.append(tail, start, length);
    });
    joined_ = true;
}

void LogLines::appendSplit(std::string_view tail)
{
    // The last piece is split again with the tail: a line end may begin at
    // its end and finish in the tail.
    tailStart_ = text_.size() - (pieces_.empty() ? 0 : pieces_.back());
    if (!pieces_.empty())
        pieces_.pop_back();
    text_.append(tail);
    joined_ = forEachPiece(std::string_view(text_).substr(tailStart_),
                           [this](std::size_t, std::size_t length) { pieces_.push_back(length); });
}
