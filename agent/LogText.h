#pragma once
// The log window's text: the newest lines, a bounded number of them.
#include <string>

// The window text with one more line. The text is split at every line end
// (LF, VT, FF, CR, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR, each one a
// split of its own); when that gives more than `limit` pieces only the last
// `limit` are kept; the pieces are joined with LF and `line` is appended.
std::string appendLogLine(const std::string& text, const std::string& line, int limit);
