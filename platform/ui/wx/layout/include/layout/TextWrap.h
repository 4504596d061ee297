#pragma once
// Breaks a text into lines no wider than a width, the way the toolkit wraps
// labels: at blanks, and before or after any ideographic or kana character
// (those languages write no blanks). Existing line ends stay.
#include <functional>

#include <wx/string.h>

namespace layout {

// Width in pixels of a one-line text.
using MeasureWidth = std::function<int(const wxString& line)>;

// The text with line ends inserted so that each line fits width where it
// can; a run without a break opportunity that is wider stays whole on its
// own line.
wxString wrapText(const wxString& text, int width, const MeasureWidth& measure);

} // namespace layout
