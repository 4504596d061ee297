/*
 * Builds a dialog's panels and buttons, runs its modal loop and records how it ended. Setters fill
 * the button and background records first, a Build call turns them into windows, and RunModal then
 * blocks. OK, Close, the close box and Escape each reach a virtual handler, and these handlers
 * meet in Finish, which acts once, writes QZErrorCode and leaves the loop. That code and the
 * language are shared by the whole process and overwritten by the next constructor, so a caller
 * reads the result before creating another dialog.
 */
#include "dialogs/wxTinyDialog.h"

#include <cstdio>
#include <stdexcept>

#include <wx/msgdlg.h>

#include "widgets/wxBackgroundPanel.h"
#include "DialogHostCodes.h"

int QZErrorCode = 0;

int wxGetErrorCode()
{
    return QZErrorCode;
}

int wxTinyDialog::language = wxTinyDialog::LANG_DEFAULT;

wxString wxTinyDialog::LanguageText(const char* tchinese, const char* english, const char* schinese,
                                    const char* japanese)
{
    return LanguageText(language, tchinese, english, schinese, japanese);
}

wxString wxTinyDialog::LanguageText(int lang, const char* tchinese, const char* english, const char* schinese,
                                    const char* japanese)
{
    switch (lang) {
    case LANG_ENGLISH: return wxString::FromUTF8(english);
    case LANG_SCHINESE: return wxString::FromUTF8(schinese);
    case LANG_JAPANESE: return wxString::FromUTF8(japanese);
    default: return wxString::FromUTF8(tchinese);
    }
}

wxTinyDialog::wxTinyDialog(wxLANGUAGE lang, int id, const wxString& title, const wxSize& size, long style)
    : wxDialog(nullptr, id, title, wxDefaultPosition, size, style, wxASCII_STR(wxDialogNameStr))
{
    QZErrorCode = 0;
    language = lang;
    // Centred now; raised only when shown, since raising shows the window.
    Centre(wxBOTH);
    Bind(wxEVT_CHAR_HOOK, &wxTinyDialog::OnCharHook, this);
}

namespace {

void fillRecord(BtnTextInfo& record, xpm::Data image, const wxFont& font, const wxColour& textColour,
                const wxPoint& position, const wxSize& size, const wxString& label)
{
    record.image = image;
    record.label = label;
    record.font = font;
    // A colour that was never set becomes black.
    record.textColour = textColour.IsOk() ? textColour : *wxBLACK;
    record.hoverColour = wxNullColour;
    // A single coordinate of -1 drops both: (-1, 40) becomes wxDefaultPosition, which is (-1, -1).
    record.position = position.x != -1 && position.y != -1 ? position : wxDefaultPosition;
    record.size = size;
}

} // namespace

wxTinyDialog* wxTinyDialog::SetOkAttribute(xpm::Data image, const wxFont& font, const wxColour& textColour,
                                           const wxPoint& position, const wxSize& size, const wxString& label)
{
    fillRecord(okInfo_, image, font, textColour, position, size, label);
    return this;
}

wxTinyDialog* wxTinyDialog::SetCloseAttribute(xpm::Data image, const wxFont& font, const wxColour& textColour,
                                              const wxPoint& position, const wxSize& size, const wxString& label)
{
    fillRecord(closeInfo_, image, font, textColour, position, size, label);
    return this;
}

wxTinyDialog* wxTinyDialog::SetBackgroundBMP(xpm::Data image)
{
    background_ = image;
    return this;
}

wxTinyDialog* wxTinyDialog::SetBackgroundLogos(const std::vector<BgImageInfo>& images)
{
    if (&images != &images_)
        images_ = images;
    return this;
}

wxTinyDialog* wxTinyDialog::SetBackgroundTexts(const std::vector<BgTextInfo>& texts)
{
    if (&texts != &texts_)
        texts_ = texts;
    return this;
}

wxTinyDialog* wxTinyDialog::AdjustBackgroundText(int index, bool show)
{
    // The sign is tested before the cast, since -1 as std::size_t would be a huge number. With
    // three texts, 0 to 2 pass.
    if (index < 0 || static_cast<std::size_t>(index) >= texts_.size())
        throw std::out_of_range("decorative text index out of range");
    // Only the record changes here; RepaintBackground carries it to the panel.
    texts_[static_cast<std::size_t>(index)].show = show;
    return this;
}

wxTinyDialog* wxTinyDialog::RepaintBackground()
{
    // The cast gives null for a plain panel or before building, and the call then does nothing.
    if (auto* panel = dynamic_cast<wxBackgroundPanel*>(innerPanel_)) {
        panel->SetDecorativeImage(images_);
        panel->SetDecorativeText(texts_);
        panel->PaintNow();
    }
    return this;
}

void wxTinyDialog::BuildNormalPanel()
{
    try {
        BuildPanels(false);
    } catch (const std::bad_alloc& failure) {
        // The failure is shown, but QZErrorCode stays as it was.
        ReportNoMemory(failure, false);
    }
}

void wxTinyDialog::BuildBackgroundPanel(bool paintOnOuter)
{
    // Set before BuildPanels, whose AddButtons asks GetPaintPanel for the buttons' parent.
    paintOnOuter_ = paintOnOuter;
    try {
        BuildPanels(true);
    } catch (const std::bad_alloc& failure) {
        ReportNoMemory(failure, false);
    }
}

void wxTinyDialog::BuildPanels(bool background)
{
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) { OnClose(event); });
    // A wxWidgets parent deletes its children, so the windows made here are held by plain pointers
    // and not freed by this class.
    outerPanel_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE,
                              wxASCII_STR(wxPanelNameStr));
    mainSizer_ = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    if (background) {
        auto* panel = new wxBackgroundPanel(outerPanel_, background_);
        panel->SetDecorativeImage(images_);
        panel->SetDecorativeText(texts_);
        innerPanel_ = panel;
    } else {
        innerPanel_ = new wxPanel(outerPanel_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  wxTAB_TRAVERSAL | wxBORDER_NONE, wxASCII_STR(wxPanelNameStr));
    }
    row->Add(innerPanel_, 1, wxEXPAND, 0);
    mainSizer_->Add(row, 1, wxEXPAND, 0);
    outerPanel_->SetSizer(mainSizer_);
    // Comes last: the buttons need their parent panel and are made from okInfo_ and closeInfo_ as
    // they stand now.
    AddButtons();
}

void wxTinyDialog::AddButtons()
{
    okButton_ = new wxImageButton(GetPaintPanel(), wxID_OK, okInfo_);
    okButton_->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) { OnOK(event); });
    closeButton_ = new wxImageButton(GetPaintPanel(), wxID_CANCEL, closeInfo_);
    closeButton_->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) { OnCancel(event); });
}

wxPanel* wxTinyDialog::GetPaintPanel() const
{
    return paintOnOuter_ ? outerPanel_ : innerPanel_;
}

void wxTinyDialog::StopOnEnd(wxTimer& timer)
{
    // The pointer is borrowed, so the timer has to live until Finish has stopped it.
    timers_.push_back(&timer);
}

bool wxTinyDialog::Finish(int code, int modalValue)
{
    if (ended_)
        return false;
    // Raised before OnEnding, so an override that calls Finish again gets false instead of
    // recursing.
    ended_ = true;
    for (wxTimer* timer : timers_)
        timer->Stop();
    // Stored before OnEnding and EndModal, so both the override and the code after ShowModal see
    // the final result.
    QZErrorCode = code;
    OnEnding();
    // Ending a loop that does not run would assert.
    if (IsModal())
        EndModal(modalValue);
    else
        Hide();
    return true;
}

void wxTinyDialog::OnOK(wxMouseEvent&)
{
    if (ended_)
        return;
    std::printf("[%d]OnOK\r\n", 130);
    Finish(0, wxID_OK);
    std::printf("[%d]OnOK\r\n", 134);
}

void wxTinyDialog::OnCancel(wxMouseEvent&)
{
    if (ended_)
        return;
    std::printf("[%d]OnCancel\r\n", 142);
    Finish(dlgcode::kDialogCancelled, wxID_CANCEL);
    std::printf("[%d]OnCancel\r\n", 146);
}

void wxTinyDialog::OnClose(wxCloseEvent&)
{
    if (ended_)
        return;
    std::printf("[%d]OnClose\r\n", 154);
    // The modal value is wxID_OK although the code says cancelled; outcomes are told apart by
    // QZErrorCode, and RunModal drops ShowModal's answer.
    Finish(dlgcode::kDialogCancelled, wxID_OK);
    std::printf("[%d]OnClose\r\n", 158);
}

void wxTinyDialog::OnFailure(int code)
{
    Finish(code, wxID_OK);
}

void wxTinyDialog::OnCharHook(wxKeyEvent& event)
{
    // Escape takes the close path, so a dismissed dialog reports 5070 rather
    // than ending without a code.
    if (event.GetKeyCode() == WXK_ESCAPE) {
        wxCloseEvent close(wxEVT_CLOSE_WINDOW, GetId());
        close.SetEventObject(this);
        OnClose(close);
        // Leaving without Skip keeps wxDialog's own Escape handling from running as well.
        return;
    }
    // Other keys go on to the focused control.
    event.Skip();
}

void wxTinyDialog::RunModal()
{
    // After a failure reported before Run, the loop would otherwise open with Finish already used
    // up and unable to end it.
    if (ended_)
        return;
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        if (event.IsShown())
            Raise();
        event.Skip();
    });
    ShowModal();
}

void wxTinyDialog::ReportNoMemory(const std::bad_alloc& failure, bool setCode)
{
    wxMessageBox(wxString::FromUTF8(failure.what()), wxASCII_STR("Message"), wxOK | wxCENTRE);
    if (setCode)
        QZErrorCode = dlgcode::kDialogNoMemory;
}

wxDestroyDialog::wxDestroyDialog()
    : wxTinyDialog(LANG_DEFAULT, 0, wxString(), wxSize(1, 1), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)
{
}

void wxDestroyDialog::Run()
{
    RunModal();
    Hide();
    // Does nothing when a handler has already ended the dialog.
    Finish(QZErrorCode, wxID_OK);
    Destroy();
}
