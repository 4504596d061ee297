/*
 * Paints a panel in layers and serves as the backdrop for widgets placed on it. Paint events and
 * RenderArea both go through Render, which draws the stretched background, then the images, then
 * the texts, so later layers cover earlier ones. Child widgets reach RenderArea through
 * PaintParentBackdrop and get the piece of the panel that lies under them. Separately, once
 * EnableHoverSelect has been called, the mouse handlers draw a rubber band on an overlay, without
 * touching the painted layers.
 */
#include "widgets/wxBackgroundPanel.h"

#include <wx/bitmap.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>

wxBEGIN_EVENT_TABLE(wxBackgroundPanel, wxPanel) EVT_PAINT(wxBackgroundPanel::OnPaint)
    EVT_SIZE(wxBackgroundPanel::OnSize) EVT_ERASE_BACKGROUND(wxBackgroundPanel::OnEraseBackground)
        EVT_LEFT_DOWN(wxBackgroundPanel::OnMouseDown) EVT_MOTION(wxBackgroundPanel::OnMouseMove)
            EVT_LEFT_UP(wxBackgroundPanel::OnMouseUp) wxEND_EVENT_TABLE()

                wxBackgroundPanel::wxBackgroundPanel(wxWindow* parent, const wxImage& image)
{
    Create(parent);
    background_ = image;
}

wxBackgroundPanel::wxBackgroundPanel(wxWindow* parent, xpm::Data image)
{
    // A null picture leaves background_ invalid, and OnPaint then fills the panel with its
    // background colour instead.
    Create(parent);
    if (image)
        background_ = wxImage(image);
}

wxBackgroundPanel::wxBackgroundPanel(wxWindow* parent, const wxString& file)
{
    Create(parent);
    if (!file.empty())
        background_.LoadFile(file, wxBITMAP_TYPE_ANY);
}

void wxBackgroundPanel::Create(wxWindow* parent)
{
    // The background style must be set before the window exists.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    wxPanel::Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
}

wxBackgroundPanel* wxBackgroundPanel::SetDecorativeImage(const std::vector<BgImageInfo>& images)
{
    // The new list is only stored; it shows at the next paint, which PaintNow can force.
    if (&images != &images_)
        images_ = images;
    return this;
}

wxBackgroundPanel* wxBackgroundPanel::SetDecorativeText(const std::vector<BgTextInfo>& texts)
{
    if (&texts != &texts_)
        texts_ = texts;
    return this;
}

wxBackgroundPanel* wxBackgroundPanel::EnableHoverSelect(const wxColour& colour, const wxBrush& brush)
{
    hoverSelect_ = true;
    bandColour_ = colour;
    bandBrush_ = brush;
    return this;
}

void wxBackgroundPanel::Render(wxDC& dc)
{
    // The picture is scaled to the size of dc, not of the panel, so a dc of another size gets a
    // differently stretched picture.
    const wxSize size = dc.GetSize();
    dc.SetBackgroundMode(wxTRANSPARENT);
    if (background_.IsOk() && size.x > 0 && size.y > 0)
        dc.DrawBitmap(wxBitmap(background_.Scale(size.x, size.y, wxIMAGE_QUALITY_HIGH)), 0, 0, false);
    for (const BgImageInfo& image : images_)
        dc.DrawBitmap(wxBitmap(image.image), image.position, false);
    for (const BgTextInfo& text : texts_) {
        if (!text.show)
            continue;
        dc.SetFont(text.font);
        dc.SetTextForeground(text.colour);
        dc.DrawRotatedText(text.text, text.position, text.angle);
    }
}

void wxBackgroundPanel::RenderArea(wxDC& dc, const wxRect& area)
{
    const wxSize size = GetClientSize();
    if (size.x <= 0 || size.y <= 0)
        return;
    // The whole panel is drawn off screen first, because Render on a dc of the area's size would
    // squeeze the full picture into it. For an area at (10, 20), the pixel (10, 20) of this bitmap
    // lands at (0, 0) of dc.
    wxBitmap whole(size);
    wxMemoryDC memory(whole);
    memory.SetBackground(wxBrush(GetBackgroundColour()));
    memory.Clear();
    Render(memory);
    dc.Blit(0, 0, area.width, area.height, &memory, area.x, area.y);
}

void wxBackgroundPanel::PaintNow()
{
    Refresh(false);
    Update();
}

void wxBackgroundPanel::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    if (!background_.IsOk()) {
        // Nothing covers the panel: start from its own colour.
        dc.SetBackground(wxBrush(GetBackgroundColour()));
        dc.Clear();
    }
    Render(dc);
}

void wxBackgroundPanel::OnSize(wxSizeEvent& event)
{
    Refresh();
    event.Skip();
}

void wxBackgroundPanel::OnEraseBackground(wxEraseEvent& event)
{
    event.Skip();
}

void wxBackgroundPanel::OnMouseDown(wxMouseEvent& event)
{
    if (!hoverSelect_) {
        event.Skip();
        return;
    }
    anchor_ = event.GetPosition();
}

void wxBackgroundPanel::OnMouseMove(wxMouseEvent& event)
{
    if (!hoverSelect_) {
        event.Skip();
        return;
    }
    if (!event.LeftIsDown())
        return;
    wxClientDC client(this);
    PrepareDC(client);
    // The overlay keeps the pixels from before the band was drawn. Clear puts them back on each
    // move, so the previous rectangle vanishes before the new one appears.
    wxDCOverlay overlay(overlay_, &client);
    overlay.Clear();
    client.SetPen(wxPen(bandColour_, 2, wxPENSTYLE_SOLID));
    client.SetBrush(bandBrush_);
    // Built from two corners, the rectangle comes out right whichever way the drag goes.
    client.DrawRectangle(wxRect(anchor_, event.GetPosition()));
}

void wxBackgroundPanel::OnMouseUp(wxMouseEvent& event)
{
    if (!hoverSelect_) {
        event.Skip();
        return;
    }
    if (event.GetPosition() == anchor_)
        return;
    {
        // This scope ends the overlay's drawing and destroys the dc before Reset discards the
        // saved pixels.
        wxClientDC client(this);
        PrepareDC(client);
        wxDCOverlay overlay(overlay_, &client);
        overlay.Clear();
    }
    overlay_.Reset();
}

void PaintParentBackdrop(wxWindow& window, wxDC& dc)
{
    wxWindow* parent = window.GetParent();
    // The cast also gives null when there is no parent, and the window's own colour is used then.
    if (auto* panel = dynamic_cast<wxBackgroundPanel*>(parent)) {
        panel->RenderArea(dc, window.GetRect());
        return;
    }
    dc.SetBackground(wxBrush(parent ? parent->GetBackgroundColour() : window.GetBackgroundColour()));
    dc.Clear();
}
