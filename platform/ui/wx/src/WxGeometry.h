#pragma once
// The one place where the layer's frames (points, origin at the lower left of
// the content area) and text styles become wx's (pixels from the top left).
#include <optional>

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/gdicmn.h>

#include "ui/Color.h"
#include "ui/Geometry.h"
#include "ui/TextStyle.h"

namespace ui {

inline wxRect toWx(const Rect& frame, const Size& content)
{
    return wxRect(frame.x, content.height - frame.y - frame.height, frame.width, frame.height);
}

inline wxColour toWx(const std::optional<Color>& color)
{
    return color ? wxColour(color->red, color->green, color->blue) : wxNullColour;
}

// The system font at the size given in points, one point being one pixel as
// on a screen of standard resolution.
wxFont fontOf(const TextStyle& style);

long alignmentStyle(Alignment alignment);

} // namespace ui
