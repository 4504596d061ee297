/*
 * Finds the box of dark pixels a text leaves, by drawing it black on white into an off-screen
 * bitmap and scanning the result. The text is drawn and scanned once, unturned; the turn is then
 * applied to the corners of that box by arithmetic. The answer therefore describes the turned box
 * rather than the turned glyphs, and can be larger than them.
 */
#include "layout/InkBox.h"

#include <algorithm>
#include <cmath>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

namespace layout {
namespace {

// The ink of the unturned text, relative to where it is drawn.
wxRect inkBox(const wxString& text, const wxFont& font)
{
    wxBitmap probe(1, 1);
    wxMemoryDC measure(probe);
    measure.SetFont(font);
    const wxSize extent = measure.GetMultiLineTextExtent(text);
    if (extent.x <= 0 || extent.y <= 0)
        return {};
    // A margin catches glyphs that reach outside their logical box.
    const int margin = extent.y / 2;
    wxBitmap canvas(extent.x + 2 * margin, extent.y + 2 * margin, 24);
    {
        // The inner scope ends this DC, which releases the bitmap before its pixels are read.
        wxMemoryDC dc(canvas);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        dc.SetFont(font);
        dc.SetTextForeground(*wxBLACK);
        dc.DrawText(text, margin, margin);
    }
    const wxImage image = canvas.ConvertToImage();
    // The limits start inside out, so the first dark pixel sets all four, and right stays -1 when
    // there is none.
    int left = image.GetWidth(), top = image.GetHeight(), right = -1, bottom = -1;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (image.GetRed(x, y) < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0)
        return {};
    // Both corners count as inside: with a margin of 10, ink from x 12 to x 21 gives x 2 and width
    // 10.
    return wxRect(wxPoint(left - margin, top - margin), wxPoint(right - margin, bottom - margin));
}

} // namespace

wxRect rotatedInkBox(const wxString& text, const wxFont& font, double angle)
{
    const wxRect ink = inkBox(text, font);
    if (ink.IsEmpty())
        return {};
    const double radians = angle * M_PI / 180.0;
    const double c = std::cos(radians), s = std::sin(radians);
    double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
    // The added ones move each corner to the outer edge of its pixel. At 90 degrees the corner
    // (10, 0) goes to (0, -10), above the origin.
    for (const wxPoint& corner : {ink.GetTopLeft(), ink.GetTopRight() + wxPoint(1, 0),
                                  ink.GetBottomLeft() + wxPoint(0, 1), ink.GetBottomRight() + wxPoint(1, 1)}) {
        // Counter-clockwise on a screen whose y grows downwards.
        const double x = corner.x * c + corner.y * s;
        const double y = -corner.x * s + corner.y * c;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    return wxRect(wxPoint(static_cast<int>(std::floor(left)), static_cast<int>(std::floor(top))),
                  wxSize(static_cast<int>(std::ceil(right - left)), static_cast<int>(std::ceil(bottom - top))));
}

} // namespace layout
