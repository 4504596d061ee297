#pragma once
// A panel that paints a background picture stretched to its size, then
// decorative pictures, then rotated decorative texts, and can draw a rubber
// band while the left button is dragged over it.
#include <vector>

#include <wx/brush.h>
#include <wx/image.h>
#include <wx/overlay.h>
#include <wx/panel.h>

#include "widgets/PaintRecords.h"

class wxBackgroundPanel : public wxPanel {
public:
    wxBackgroundPanel(wxWindow* parent, const wxImage& image);
    wxBackgroundPanel(wxWindow* parent, xpm::Data image);
    wxBackgroundPanel(wxWindow* parent, const wxString& file);
    ~wxBackgroundPanel() override = default;

    wxBackgroundPanel* SetDecorativeImage(const std::vector<BgImageInfo>& images);
    wxBackgroundPanel* SetDecorativeText(const std::vector<BgTextInfo>& texts);
    wxBackgroundPanel* EnableHoverSelect(const wxColour& colour, const wxBrush& brush);

    // Draws everything on dc, stretched to dc's size.
    void Render(wxDC& dc);
    // Repaints at once.
    void PaintNow();
    // Draws the part of the panel under area (panel coordinates) at dc's
    // origin: the backdrop of the painted widgets placed on the panel.
    void RenderArea(wxDC& dc, const wxRect& area);

private:
    void Create(wxWindow* parent);
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnEraseBackground(wxEraseEvent& event);
    void OnMouseDown(wxMouseEvent& event);
    void OnMouseMove(wxMouseEvent& event);
    void OnMouseUp(wxMouseEvent& event);

    wxImage background_;
    std::vector<BgImageInfo> images_;
    std::vector<BgTextInfo> texts_;
    bool hoverSelect_ = false;
    wxColour bandColour_;
    wxBrush bandBrush_;
    wxOverlay overlay_;
    wxPoint anchor_;

    wxDECLARE_EVENT_TABLE();
};

// Paints what lies under window on its parent: the parent's picture when the
// parent is a wxBackgroundPanel, its background colour otherwise. Lets the
// painted labels and buttons look transparent.
void PaintParentBackdrop(wxWindow& window, wxDC& dc);
