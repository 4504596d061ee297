/*
 * Paints a text label over a copy of its parent's backdrop, which makes it look transparent. Each
 * paint draws the backdrop first and then the stored text through CenterText, so a shorter text
 * leaves nothing of a longer one behind.
 */
#include "widgets/wxDrawStaticText.h"

#include <algorithm>

#include <wx/dcbuffer.h>
#include <wx/stattext.h>

#include "widgets/wxBackgroundPanel.h"

wxBEGIN_EVENT_TABLE(wxDrawStaticText, wxWindow) EVT_PAINT(wxDrawStaticText::OnPaint)
    EVT_ERASE_BACKGROUND(wxDrawStaticText::OnEraseBackground) wxEND_EVENT_TABLE()

        wxDrawStaticText::wxDrawStaticText(wxPanel* parent, int id, const wxString& text, int align,
                                           const wxPoint& position, const wxSize& size, const wxFont& font,
                                           const wxColour& colour)
    : text_(text), font_(font), colour_(colour), align_(align)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    wxWindow::Create(parent, id, position, size, wxTRANSPARENT_WINDOW | wxBORDER_NONE,
                     wxASCII_STR(wxStaticTextNameStr));
}

wxDrawStaticText* wxDrawStaticText::PaintNow(const wxString& text)
{
    text_ = text;
    Refresh(false);
    // Update paints before returning, so a countdown shows its new text even if the caller stays
    // busy afterwards.
    Update();
    return this;
}

wxDrawStaticText* wxDrawStaticText::ShowPaint(bool show)
{
    show_ = show;
    Show(show);
    return this;
}

void wxDrawStaticText::CenterText(const wxString& text, wxDC& dc)
{
    dc.SetFont(font_);
    dc.SetBackgroundMode(wxTRANSPARENT);
    dc.SetTextForeground(colour_);
    if (align_ != 2) {
        dc.DrawText(text, 0, 0);
        return;
    }
    // In a 200 x 40 label, a text of 120 x 16 starts at (40, 12). A text larger than the label
    // starts at 0, which keeps its beginning visible.
    const wxSize extent = dc.GetMultiLineTextExtent(text);
    const wxSize area = GetSize();
    dc.DrawText(text, std::max(0, (area.x - extent.x) / 2), std::max(0, (area.y - extent.y) / 2));
}

void wxDrawStaticText::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    PaintParentBackdrop(*this, dc);
    CenterText(show_ ? text_ : wxString(), dc);
}

// Nothing is erased because OnPaint redraws the whole area; erasing first would only cause
// flicker.
void wxDrawStaticText::OnEraseBackground(wxEraseEvent&) {}
