/*
 * Draws a button from a picture or from the platform's renderer and puts its label on top. The
 * constructor completes the given record once, so painting can rely on a valid font, text colour
 * and alignment. Pointer moves and leaving the window only flip hovering_ and repaint at once;
 * OnPaint then picks the colour and hands it to Render.
 */
#include "widgets/wxImageButton.h"
#include "widgets/DialogFont.h"

#include <algorithm>

#include <wx/bitmap.h>
#include <wx/dcbuffer.h>
#include <wx/button.h>
#include <wx/renderer.h>

#include "widgets/wxBackgroundPanel.h"

wxBEGIN_EVENT_TABLE(wxImageButton, wxWindow) EVT_PAINT(wxImageButton::OnPaint) EVT_MOTION(wxImageButton::OnHover)
    EVT_LEAVE_WINDOW(wxImageButton::OnReleaseHover) wxEND_EVENT_TABLE()

        namespace
{
    // Fills in what the caller left unset: an alignment of 0, the record's default, becomes 2. The
    // hover colour is left alone, since CurrentColour handles an unset one.
    BtnTextInfo adjusted(BtnTextInfo info)
    {
        if (!info.font.IsOk())
            info.font = DialogFont(12, wxFONTFAMILY_MODERN);
        if (!info.textColour.IsOk())
            info.textColour = *wxBLACK;
        if (info.align < 1 || info.align > 3)
            info.align = 2;
        return info;
    }

} // namespace

wxImageButton::wxImageButton(wxPanel* parent, int id, const BtnTextInfo& info) : info_(adjusted(info))
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    wxWindow::Create(parent, id, info.position, info.size, wxBORDER_NONE, wxASCII_STR(wxButtonNameStr));
    if (info_.image) {
        image_ = wxImage(info_.image);
        // A picture button is exactly as large as its picture.
        SetInitialSize(image_.GetSize());
    } else {
        SetInitialSize(info.size);
        SetForegroundColour(info_.textColour);
        SetFont(info_.font);
    }
    SetLabel(info_.label);
}

wxImageButton* wxImageButton::SetPaintLabel(const wxString& label)
{
    // Painting uses info_.label, while SetLabel keeps the window's own label in step.
    info_.label = label;
    SetLabel(label);
    return this;
}

wxPoint wxImageButton::LabelOrigin(int align, const wxSize& area, const wxSize& text)
{
    // On an 87 x 27 button, a label of 47 x 15 gets y = 6, and x = 0 for left, 20 for centre or 40
    // for right.
    const int y = std::max(0, (area.y - text.y) / 2);
    switch (align) {
    case 1: return {0, y};
    case 3: return {area.x - text.x, y};
    default: return {std::max(0, (area.x - text.x) / 2), y};
    }
}

void wxImageButton::Render(wxDC& dc, const wxColour& colour)
{
    wxSize area = dc.GetSize();
    if (image_.IsOk()) {
        area = image_.GetSize();
        dc.DrawBitmap(wxBitmap(image_), 0, 0, false);
        // Returns the button to its picture's size if something such as a layout resized it.
        if (GetSize() != area)
            SetSize(area);
    } else {
        // The backdrop goes first, so parts the native button look leaves uncovered show the
        // parent.
        PaintParentBackdrop(*this, dc);
        wxRendererNative::Get().DrawPushButton(this, dc, wxRect(area), hovering_ ? int(wxCONTROL_CURRENT) : 0);
    }
    dc.SetFont(info_.font);
    dc.SetBackgroundMode(wxTRANSPARENT);
    dc.SetTextForeground(colour);
    dc.DrawText(info_.label, LabelOrigin(info_.align, area, dc.GetTextExtent(info_.label)));
}

const wxColour& wxImageButton::CurrentColour() const
{
    // An unset hover colour keeps the label in its text colour.
    return hovering_ && info_.hoverColour.IsOk() ? info_.hoverColour : info_.textColour;
}

void wxImageButton::PaintNow()
{
    // The text colour then stays until the pointer next moves over the button.
    hovering_ = false;
    Refresh(false);
    Update();
}

void wxImageButton::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    Render(dc, CurrentColour());
}

void wxImageButton::OnHover(wxMouseEvent&)
{
    hovering_ = true;
    Refresh(false);
    Update();
}

void wxImageButton::OnReleaseHover(wxMouseEvent&)
{
    hovering_ = false;
    Refresh(false);
    Update();
}
