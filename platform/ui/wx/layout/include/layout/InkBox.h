#pragma once
// Where the pixels of a drawn text lie. Used for texts drawn at an angle,
// whose logical box says little about what the eye sees.
#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

namespace layout {

// The smallest rectangle holding every pixel of text drawn with font at
// (0, 0) and turned by angle degrees counter-clockwise around that point, as
// wxDC::DrawRotatedText draws it. Empty for a text that draws nothing.
wxRect rotatedInkBox(const wxString& text, const wxFont& font, double angle);

} // namespace layout
