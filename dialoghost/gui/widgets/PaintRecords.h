#pragma once
// Plain records describing what the painted widgets draw: a button, a
// decorative text and a decorative image. Picture arrays are shared, never
// copied or freed.
#include <wx/colour.h>
#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include "images/Images.h"

struct BtnTextInfo {
    BtnTextInfo() = default;
    BtnTextInfo(xpm::Data image, const wxString& label, const wxFont& font, const wxColour& textColour,
                const wxColour& hoverColour, const wxPoint& position, const wxSize& size, int align)
        : image(image), label(label), font(font), textColour(textColour), hoverColour(hoverColour),
          position(position), size(size), align(align)
    {
    }

    xpm::Data image = nullptr; // null: a plain, platform-drawn button
    wxString label;
    wxFont font;
    wxColour textColour;
    wxColour hoverColour; // may stay unset
    wxPoint position{0, 0};
    wxSize size{0, 0};
    int align = 0; // 1 left, 2 centre, 3 right
};

struct BgTextInfo {
    BgTextInfo(bool show, const wxString& text, const wxColour& colour, const wxFont& font, const wxPoint& position,
               double angle)
        : show(show), text(text), colour(colour), font(font), position(position), angle(angle)
    {
    }

    bool show;
    wxString text;
    wxColour colour;
    wxFont font;
    wxPoint position; // anchor of the rotated text
    double angle;     // degrees, counter-clockwise
};

struct BgImageInfo {
    BgImageInfo(xpm::Data image, const wxPoint& position) : image(image), position(position) {}

    xpm::Data image;
    wxPoint position; // top-left corner
};
