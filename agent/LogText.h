#pragma once
// The log window's text: the newest lines, a bounded number of them.
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

// The window text with one more line. The text is split at every line end
// (LF, VT, FF, CR, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR, each one a
// split of its own); when that gives more than `limit` pieces only the last
// `limit` are kept; the pieces are joined with LF and `line` is appended.
std::string appendLogLine(const std::string& text, const std::string& line, int limit);

// The same text kept between appends, so that a new line costs its own
// length and a move of the text when old lines go, rather than a split and a
// rebuild of all of it. A text that is not the one the last append gave (the
// window was cleared, say) is split anew.
class LogLines {
public:
    LogLines();

    // appendLogLine(currentText, line, limit).
    const std::string& append(const std::string& currentText, const std::string& line, int limit);

private:
    // Takes `text` as the kept text and splits it.
    void resync(const std::string& text);
    // Joins the tail's pieces with LF where it has other line ends.
    void normalise();
    // Adds `tail` to the text: its first piece runs on from the last piece.
    void appendSplit(std::string_view tail);

    std::string text_;
    // Byte lengths of text_'s pieces between its line ends.
    std::deque<std::size_t> pieces_;
    // Where the text last appended begins (0 after a new split): before it
    // every line end is a single LF.
    std::size_t tailStart_ = 0;
    // Every line end of text_ is a single LF, so text_ is its pieces joined
    // with LF.
    bool joined_ = true;
};
