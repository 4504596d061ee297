#pragma once
// Fonts of the dialogs. Their sizes are given in points of a 72-dpi screen,
// where a point is a pixel and the fixed layouts were measured; GTK counts
// 96 dpi, so each size is scaled to keep the texts inside their frames.
#include <wx/font.h>

wxFont DialogFont(int points, wxFontFamily family, wxFontWeight weight = wxFONTWEIGHT_NORMAL, bool underlined = false);
