/*
 * Builds a dialog font at three quarters of the nominal size, so 12 becomes 9.0 and 10 becomes
 * 7.5.
 */
#include "widgets/DialogFont.h"

wxFont DialogFont(int points, wxFontFamily family, wxFontWeight weight, bool underlined)
{
    wxFont font(points, family, wxFONTSTYLE_NORMAL, weight, underlined, wxString(), wxFONTENCODING_DEFAULT);
    font.SetFractionalPointSize(points * 72.0 / 96.0);
    return font;
}
