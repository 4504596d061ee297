#pragma once
// A label that paints its own text over whatever lies under it (countdowns,
// notices) and can be repainted at once with a new text.
#include <wx/panel.h>

class wxDrawStaticText : public wxWindow {
public:
    wxDrawStaticText(wxPanel* parent, int id, const wxString& text, int align, const wxPoint& position,
                     const wxSize& size, const wxFont& font, const wxColour& colour);
    ~wxDrawStaticText() override = default;

    // Stores the text and shows it at once.
    wxDrawStaticText* PaintNow(const wxString& text);
    wxDrawStaticText* ShowPaint(bool show);
    const wxString& GetPaintText() const { return text_; }
    const wxFont& GetPaintFont() const { return font_; }
    int GetAlign() const { return align_; }

    // Draws text with the label's font, colour and alignment (2 centred, any
    // other value at the top-left corner).
    void CenterText(const wxString& text, wxDC& dc);

    bool AcceptsFocus() const override { return false; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent& event);

    wxString text_;
    wxFont font_;
    wxColour colour_;
    int align_;
    bool show_ = true;

    wxDECLARE_EVENT_TABLE();
};
