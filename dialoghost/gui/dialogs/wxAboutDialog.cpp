/*
 * Shows a small borderless box with a logo, a version text and a web address that opens in the
 * browser when clicked. The constructor sets the pictures, the OK button and the address; Run then
 * builds the panel, puts the texts on it and enters the modal loop. wxTestAbout takes a dialog
 * through both steps and returns the resulting code. The separate wxTestDialog asks for a file and
 * shows it in a panel.
 */
#include "dialogs/wxAboutDialog.h"
#include "widgets/DialogFont.h"

#include <cstdio>
#include <memory>

#include <platform/Settings.h>
#include <wx/filedlg.h>
#include <wx/utils.h>

#include "app/Verbs.h"
#include "widgets/wxBackgroundPanel.h"
#include "widgets/wxDrawStaticText.h"

namespace {

wxString productUrl()
{
    // Only the first line of the setting is used. A missing or empty setting gives an empty
    // address, which OnOpenUrl checks for.
    const auto lines = platform::readSettingLines("about-url");
    return lines && !lines->empty() ? wxString::FromUTF8(lines->front()) : wxString();
}

} // namespace

wxAboutDialog::wxAboutDialog(wxLANGUAGE lang)
    // Borderless from the start: GTK cannot take the frame away later.
    : wxTinyDialog(lang, 1, wxString(), wxSize(260, 180), wxBORDER_NONE)
{
    try {
        SetBackgroundBMP(xpm::empty);
        SetBackgroundLogos({BgImageInfo(xpm::footer_logo, wxPoint(10, 10))});
        SetOkAttribute(nullptr, wxNullFont, wxNullColour, wxPoint(180, 140), wxSize(70, 30),
                       LanguageText("確定", "OK", "确定", "決定する"));
        url_ = productUrl();
    } catch (const std::bad_alloc& failure) {
        ReportNoMemory(failure, true);
    }
}

void wxAboutDialog::Run()
{
    try {
        BuildBackgroundPanel(false);
        GetCloseButton()->Hide();
        const wxFont version = DialogFont(11, wxFONTFAMILY_MODERN);
        new wxDrawStaticText(GetPaintPanel(), wxID_ANY, wxASCII_STR("Ver 2.0.15.916"), 2, wxPoint(50, 85),
                             wxSize(160, 20), version, *wxBLACK);
        const wxFont link = DialogFont(13, wxFONTFAMILY_MODERN, wxFONTWEIGHT_NORMAL, true);
        auto* line = new wxDrawStaticText(GetPaintPanel(), wxID_ANY, url_, 2, wxPoint(10, 140), wxSize(160, 20), link,
                                          wxColour(0, 0, 255));
        // The handler is bound to the text itself, so a click elsewhere on the panel does not open
        // the address.
        line->Bind(wxEVT_LEFT_DOWN, &wxAboutDialog::OnOpenUrl, this);
        RunModal();
    } catch (const std::bad_alloc& failure) {
        ReportNoMemory(failure, true);
    }
}

void wxAboutDialog::OnOpenUrl(wxMouseEvent&)
{
    // Without an address the click does nothing, and no browser is started.
    if (!url_.empty())
        wxLaunchDefaultBrowser(url_);
}

int wxTestAbout(int language)
{
    auto dialog = std::make_unique<wxAboutDialog>(setLanguage(language));
    dialog->Run();
    const int code = wxGetErrorCode();
    std::printf("d_about_rtn: %d\n", code);
    return code;
}

wxTestDialog::wxTestDialog()
    : wxDialog(nullptr, wxID_ANY, wxASCII_STR("TEST"), wxDefaultPosition, wxSize(826, 1169),
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, wxASCII_STR(wxDialogNameStr))
{
    // Cancelling the choice gives an empty name, which still goes to the panel.
    const wxString file =
        wxFileSelector(wxString::FromUTF8("選擇PDF"), wxString(), wxString(), wxString(), wxASCII_STR("*"), 0, nullptr);
    auto* panel = new wxBackgroundPanel(this, file);
    panel->EnableHoverSelect(*wxGREEN, *wxTRANSPARENT_BRUSH);
    ShowModal();
}

void wxTestDialog::OnButton(wxMouseEvent&) {}
