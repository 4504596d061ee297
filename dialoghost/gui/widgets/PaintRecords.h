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
    BtnTextInfo(xpm::Data picture, const wxString& caption, const wxFont& captionFont, const wxColour& captionColour,
                const wxColour& captionHoverColour, const wxPoint& at, const wxSize& extent, int alignment)
        : image(picture),
          label(caption),
          font(captionFont),
          textColour(captionColour),
          hoverColour(captionHoverColour),
          position(at),
          size(extent),
          align(alignment)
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
    BgTextInfo(bool shown, const wxString& caption, const wxColour& captionColour, const wxFont& captionFont,
               const wxPoint& at, double degrees)
        : show(shown), text(caption), colour(captionColour), font(captionFont), position(at), angle(degrees)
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
    BgImageInfo(xpm::Data picture, const wxPoint& at) : image(picture), position(at) {}

    xpm::Data image;
    wxPoint position; // top-left corner
};
