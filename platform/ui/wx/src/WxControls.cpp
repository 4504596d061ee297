/*
 * Builds the wx widget for a control record and keeps the two in step. Widgets start without text,
 * and apply() copies the record into them, once at creation and again whenever it is called. User
 * actions go the other way: the event handlers report them to the Window by control id, and for
 * edits and toggles the Window may refuse, in which case the widget is put back to what the record
 * holds. The wx parent owns the widgets, so the wrappers keep plain pointers and delete nothing.
 */
#include <algorithm>

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "WxControl.h"
#include "WxGeometry.h"
#include "WxText.h"
#include "ui/Window.h"

namespace ui {

// A size of zero or less means the system size. Fractions round to the nearest pixel, 12.5 to 13;
// the width of 0 leaves the glyph width to the toolkit.
wxFont fontOf(const TextStyle& style)
{
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    const double size = style.size > 0 ? style.size : kSystemFontSize;
    font.SetPixelSize(wxSize(0, static_cast<int>(size + 0.5)));
    return font;
}

long alignmentStyle(Alignment alignment)
{
    switch (alignment) {
    case Alignment::Center: return wxALIGN_CENTRE_HORIZONTAL;
    case Alignment::Right: return wxALIGN_RIGHT;
    case Alignment::Left: break;
    }
    return wxALIGN_LEFT;
}

// The colour and font are set again on each call, changed or not, and Refresh() asks for a repaint
// so that they show.
void applyCommon(wxWindow* widget, const Control& control)
{
    widget->Enable(control.enabled);
    widget->Show(control.visible);
    widget->SetFont(fontOf(control.style));
    widget->SetForegroundColour(toWx(control.style.color));
    widget->Refresh();
}

namespace {

// SetLabelText() shows an ampersand as it stands instead of taking it as a shortcut mark, and
// GetLabelText() gives the text back without such marks, so the two can be compared. An unchanged
// text is left alone.
void showLabel(wxControl* widget, const std::string& text)
{
    if (widget->GetLabelText() != fromUtf8(text))
        widget->SetLabelText(fromUtf8(text));
}

class WxLabel : public WxControl {
public:
    // Without wxST_NO_AUTORESIZE the label would resize itself to each new text and leave the
    // frame the record gives it.
    WxLabel(wxWindow* parent, const Control& control, const wxRect& rect)
        : label_(new wxStaticText(parent, wxID_ANY, wxString(), rect.GetPosition(), rect.GetSize(),
                                  alignmentStyle(control.style.alignment) | wxST_NO_AUTORESIZE))
    {
    }
    wxWindow* widget() const override { return label_; }
    void apply(const Control& control) override
    {
        applyCommon(label_, control);
        showLabel(label_, control.text);
    }

private:
    wxStaticText* label_;
};

// Return is reported only by single-line fields that can be edited; in a multi-line one it has to
// break the line. A read-only multi-line field without border gets the multi-line, word-wrap,
// read-only and no-border flags.
long fieldStyle(const Control& control)
{
    long style = alignmentStyle(control.style.alignment);
    if (control.kind == ControlKind::SecureField)
        style |= wxTE_PASSWORD;
    if (control.multiline)
        style |= wxTE_MULTILINE | wxTE_WORDWRAP;
    else if (control.editable)
        style |= wxTE_PROCESS_ENTER;
    if (!control.editable)
        style |= wxTE_READONLY;
    if (!control.bordered)
        style |= wxBORDER_NONE;
    return style;
}

// Text fields and the text view. An edit the window refuses is undone.
class WxField : public WxControl {
public:
    WxField(wxWindow* parent, const Control& control, Window& window, const wxRect& rect)
        : window_(window),
          id_(control.id),
          field_(new wxTextCtrl(parent, wxID_ANY, wxString(), rect.GetPosition(), rect.GetSize(), fieldStyle(control)))
    {
        if (!control.placeholder.empty() && !control.multiline)
            field_->SetHint(fromUtf8(control.placeholder));
        // Without a border the field takes its parent's background, so it looks like plain text on
        // the window.
        if (!control.bordered)
            field_->SetBackgroundColour(parent->GetBackgroundColour());
        // The handlers hold this object's address, so it must stay alive as long as the widget can
        // send events.
        field_->Bind(wxEVT_TEXT, &WxField::onText, this);
        // Only single-line editable fields report Return.
        if (field_->HasFlag(wxTE_PROCESS_ENTER))
            field_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { window_.userReturn(id_); });
    }
    wxWindow* widget() const override { return field_; }
    void apply(const Control& control) override
    {
        applyCommon(field_, control);
        // When the field already shows the record's text, leaving it alone keeps the caret and
        // selection where the user has them.
        if (toUtf8(field_->GetValue()) == control.text)
            return;
        // ChangeValue() sends no text event, unlike SetValue(), so a change from the program does
        // not come back through onText() as an edit by the user.
        field_->ChangeValue(fromUtf8(control.text));
        // A text view scrolls to its end, so the last lines of a new text show; a field gets its
        // caret there.
        if (control.kind == ControlKind::TextView)
            field_->ShowPosition(field_->GetLastPosition());
        else
            field_->SetInsertionPointEnd();
    }

private:
    // Runs after wx has already changed the field. Text equal to the record is not reported; any
    // other goes to userEdit(), and if that refuses, the record's text is put back.
    void onText(wxCommandEvent&)
    {
        const wxString typed = field_->GetValue();
        const std::string& kept = window_.control(id_).text;
        if (toUtf8(typed) == kept || window_.userEdit(id_, toUtf8(typed)))
            return;
        // Read before ChangeValue(), which moves the caret.
        const long caret = field_->GetInsertionPoint();
        const wxString previous = fromUtf8(kept);
        field_->ChangeValue(previous);
        // The caret goes back by as many characters as the refused edit added. If "12" became
        // "1x2" with the caret at 2, it returns to 1. After a refused deletion the difference is
        // negative and the caret moves forward; the clamp keeps it within the restored text.
        const long back = static_cast<long>(typed.length()) - static_cast<long>(previous.length());
        field_->SetInsertionPoint(std::clamp(caret - back, 0L, static_cast<long>(previous.length())));
    }

    Window& window_;
    std::string id_;
    wxTextCtrl* field_;
};

class WxButton : public WxControl {
public:
    WxButton(wxWindow* parent, const Control& control, Window& window, const wxRect& rect)
        : button_(new wxButton(parent, wxID_ANY, wxString(), rect.GetPosition(), rect.GetSize()))
    {
        // The id is copied because the record passed in need not outlive this call; the window is
        // held by reference and must outlive the button.
        button_->Bind(wxEVT_BUTTON, [&window, id = control.id](wxCommandEvent&) { window.userClick(id); });
    }
    wxWindow* widget() const override { return button_; }
    void apply(const Control& control) override
    {
        applyCommon(button_, control);
        showLabel(button_, control.text);
    }

private:
    wxButton* button_;
};

class WxCheckBox : public WxControl {
public:
    WxCheckBox(wxWindow* parent, const Control& control, Window& window, const wxRect& rect)
        : box_(new wxCheckBox(parent, wxID_ANY, wxString(), rect.GetPosition(), rect.GetSize()))
    {
        // The box has already flipped when this event arrives. On a refusal it is set to the
        // window's state; SetValue() sends no event, so this does not call the handler again.
        box_->Bind(wxEVT_CHECKBOX, [this, &window, id = control.id](wxCommandEvent&) {
            if (!window.userToggle(id, box_->IsChecked()))
                box_->SetValue(window.isChecked(id));
        });
    }
    wxWindow* widget() const override { return box_; }
    void apply(const Control& control) override
    {
        applyCommon(box_, control);
        showLabel(box_, control.text);
        box_->SetValue(control.checked);
    }

private:
    wxCheckBox* box_;
};

// An image scaled to its frame; empty when the file cannot be read.
class WxImage : public WxControl {
public:
    // The picture is read and scaled once, here; apply() handles only the common settings.
    WxImage(wxWindow* parent, const Control& control, const wxRect& rect)
        : image_(new wxStaticBitmap(parent, wxID_ANY, loadScaled(control.imagePath, rect.GetSize()), rect.GetPosition(),
                                    rect.GetSize()))
    {
    }
    wxWindow* widget() const override { return image_; }
    void apply(const Control& control) override { applyCommon(image_, control); }

private:
    static wxBitmap loadScaled(const std::string& path, const wxSize& size)
    {
        wxImage image;
        // A missing file is passed over before wx tries to load it. LoadFile() knows only the
        // formats whose image handlers are registered.
        if (path.empty() || !wxFileExists(fromUtf8(path)) || !image.LoadFile(fromUtf8(path)))
            return wxBitmap();
        // Both sides are stretched to the frame without keeping proportions: a picture of 100 by
        // 50 in a frame of 40 by 40 becomes square.
        return wxBitmap(image.Rescale(size.GetWidth(), size.GetHeight(), wxIMAGE_QUALITY_HIGH));
    }

    wxStaticBitmap* image_;
};

} // namespace

std::unique_ptr<WxControl> makeWxControl(wxWindow* parent, const Control& control, Window& window, const Size& content)
{
    const wxRect rect = toWx(control.frame, content);
    std::unique_ptr<WxControl> made;
    // Each kind needs a case here: the lines after the switch use the result without a null test.
    switch (control.kind) {
    case ControlKind::Label: made = std::make_unique<WxLabel>(parent, control, rect); break;
    case ControlKind::TextField:
    case ControlKind::SecureField:
    case ControlKind::TextView: made = std::make_unique<WxField>(parent, control, window, rect); break;
    case ControlKind::Button: made = std::make_unique<WxButton>(parent, control, window, rect); break;
    case ControlKind::CheckBox: made = std::make_unique<WxCheckBox>(parent, control, window, rect); break;
    case ControlKind::Image: made = std::make_unique<WxImage>(parent, control, rect); break;
    case ControlKind::Table: made = makeWxTable(parent, control, window, rect); break;
    case ControlKind::ComboBox: made = makeWxComboBox(parent, control, window, rect); break;
    }
    // The id becomes the wx window name, by which the widget can be found, as the layout check
    // does when it pairs baselines.
    made->widget()->SetName(fromUtf8(control.id));
    // Fills in the text and state that the constructors left out, so the control is complete when
    // it is returned.
    made->apply(control);
    return made;
}

} // namespace ui
