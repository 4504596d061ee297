#pragma once
// The log window's text: the newest lines, a bounded number of them.
#include <deque>
#include <string>

// The window text with one more line. The text is split at every line end
// (LF, VT, FF, CR, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR, each one a
// split of its own); when that gives more than `limit` pieces only the last
// `limit` are kept; the pieces are joined with LF and `line` is appended.
std::string appendLogLine(const std::string& text, const std::string& line, int limit);

// The same text kept line by line between appends, so that a new line costs
// its own length and one copy of the text rather than a scan of all of it.
// A text that is not the one the last append gave (the window was cleared,
// say) is split anew.
class LogLines {
public:
    // appendLogLine(currentText, line, limit).
    const std::string& append(const std::string& currentText, const std::string& line, int limit);

private:
    std::deque<std::string> pieces_; // text_ split at its line ends
    std::string text_;
};
