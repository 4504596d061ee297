#pragma once
// A button that paints its picture at the picture's own size with a label on
// it, in the text colour normally and in the hover colour while the pointer
// moves over it. Without a picture it draws the platform's push-button look.
// Like the buttons of a keypad it never takes the keyboard focus.
#include <wx/image.h>
#include <wx/panel.h>

#include "widgets/PaintRecords.h"

class wxImageButton : public wxWindow {
public:
    wxImageButton(wxPanel* parent, int id, const BtnTextInfo& info);
    ~wxImageButton() override = default;

    // Replaces the label; callers follow it with PaintNow.
    wxImageButton* SetPaintLabel(const wxString& label);
    const wxString& GetPaintLabel() const { return info_.label; }
    const BtnTextInfo& GetInfo() const { return info_; }

    void Render(wxDC& dc, const wxColour& colour);
    // Redraws at once in the text colour.
    void PaintNow();

    // Where a label of size text starts on a button of size area, by alignment
    // (1 left, 3 right, anything else centred). A right-aligned label wider than
    // the button starts left of it.
    static wxPoint LabelOrigin(int align, const wxSize& area, const wxSize& text);

    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnHover(wxMouseEvent& event);
    void OnReleaseHover(wxMouseEvent& event);
    const wxColour& CurrentColour() const;

    wxImage image_;
    BtnTextInfo info_;
    bool hovering_ = false;

    wxDECLARE_EVENT_TABLE();
};
