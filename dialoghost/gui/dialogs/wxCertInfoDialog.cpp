/*
 * Shows a certificate in two nested modal windows. wxShowCertDialog displays a message with a
 * button whose handler, OnShow, calls ShowCertProperties; that builds a wxCertInfoDialog, which
 * fills a grid from the certificate's fields. Each dialog keeps its own CertInfo member, so the
 * caller's object need not outlive the call that passed it. Certificate and message are set before
 * Run, which creates the controls and returns after the modal loop has ended.
 */
#include "dialogs/wxCertInfoDialog.h"

#include <memory>

#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include "app/Verbs.h"
#include "DialogHostCodes.h"

namespace {

constexpr long kFrame = wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU;

wxString okText()
{
    return wxTinyDialog::LanguageText("確定", "OK", "确定", "決定する");
}

} // namespace

// The title is chosen before the base class is constructed, so the language has to be passed along
// explicitly.
wxCertInfoDialog::wxCertInfoDialog(wxLANGUAGE lang, const CertInfo& cert)
    : wxTinyDialog(lang, wxID_ANY, LanguageText(lang, "憑證資訊", "Certificate Properties", "凭证资讯", "証明書情報"),
                   wxSize(320, 200), kFrame),
      cert_(cert)
{
}

void wxCertInfoDialog::Run()
{
    try {
        BuildNormalPanel();
        // With both buttons hidden, the frame's close box is what ends the window, so kFrame has
        // to keep wxCLOSE_BOX.
        GetOkButton()->Hide();
        GetCloseButton()->Hide();
        grid_ = new wxGrid(GetPaintPanel(), wxID_ANY, wxPoint(10, 10), wxSize(292, 150), wxWANTS_CHARS,
                           wxASCII_STR("grid"));
        // Six rows have to match the table below and the bound of its loop. At 25 pixels each they
        // fill the grid's height of 150.
        grid_->CreateGrid(6, 1);
        grid_->EnableDragColMove(false);
        grid_->DisableDragColSize();
        grid_->DisableDragRowSize();
        grid_->DisableDragGridSize();
        grid_->SetColLabelSize(0);
        // The column takes 210 of the grid's 292 pixels, which leaves 82 for the row labels.
        grid_->SetColSize(0, 210);
        // Pairs each item code with its value, so a row can be moved without its label and value
        // coming apart. The values are references into cert_, which outlives the loop.
        const struct {
            int item;
            const wxString& value;
        } rows[] = {
            {CertInfo::ITEM_ISSUER, cert_.issuer},       {CertInfo::ITEM_OWNER, cert_.owner},
            {CertInfo::ITEM_NOTBEFORE, cert_.notBefore}, {CertInfo::ITEM_NOTAFTER, cert_.notAfter},
            {CertInfo::ITEM_EMAIL, cert_.email},         {CertInfo::ITEM_SN, cert_.serialNumber},
        };
        for (int row = 0; row < 6; ++row) {
            grid_->SetRowSize(row, 25);
            grid_->SetRowLabelValue(row, CertInfo::ItemLabel(rows[row].item));
            grid_->SetCellValue(row, 0, rows[row].value);
        }
        SetBackgroundColour(wxColour(207, 207, 207));
        RunModal();
        Hide();
    } catch (const std::bad_alloc& failure) {
        ReportNoMemory(failure, true);
    }
}

void ShowCertProperties(wxTinyDialog::wxLANGUAGE language, const CertInfo& cert)
{
    try {
        auto properties = std::make_unique<wxCertInfoDialog>(language, cert);
        properties->Run();
    } catch (const std::bad_alloc& failure) {
        // This catches failures from creating the dialog, since Run handles its own. There may be
        // no dialog to report through, so the message box is shown directly and the error code is
        // set by hand.
        wxMessageBox(wxString::FromUTF8(failure.what()), wxASCII_STR("Message"), wxOK | wxCENTRE);
        QZErrorCode = dlgcode::kDialogNoMemory;
    }
}

wxShowCertDialog::wxShowCertDialog(wxLANGUAGE lang)
    : wxTinyDialog(
          lang, 6,
          LanguageText(lang, "檢視憑證資訊", "View Certificate Information", "检视凭证资本讯", "証明書情報を表示"),
          wxSize(300, 200), kFrame)
{
    SetOkAttribute(nullptr, wxNullFont, wxNullColour, wxPoint(210, 130), wxSize(70, 30), okText());
}

wxShowCertDialog* wxShowCertDialog::SetCert(const CertInfo& cert)
{
    cert_ = cert;
    return this;
}

// Has to be called before Run: the text control takes message_ when it is created, and a later
// call does not touch the control.
wxShowCertDialog* wxShowCertDialog::SetMessage(const wxString& message)
{
    message_ = message;
    return this;
}

void wxShowCertDialog::Run()
{
    try {
        BuildNormalPanel();
        GetCloseButton()->Hide();
        viewButton_ =
            new wxImageButton(GetPaintPanel(), wxID_ANY,
                              BtnTextInfo(nullptr, LanguageText("檢視憑證", "ViewCert", "检视凭证", "証明書の表示"),
                                          wxNullFont, *wxBLACK, wxNullColour, wxPoint(10, 130), wxSize(100, 30), 2));
        viewButton_->Bind(wxEVT_LEFT_DOWN, &wxShowCertDialog::OnShow, this);
        text_ = new wxTextCtrl(GetPaintPanel(), wxID_ANY, message_, wxDefaultPosition, wxSize(300, 120),
                               wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH, wxDefaultValidator, wxASCII_STR("text"));
        RunModal();
        Hide();
    } catch (const std::bad_alloc& failure) {
        ReportNoMemory(failure, true);
    }
}

void wxShowCertDialog::OnShow(wxMouseEvent&)
{
    // A click that arrives after the dialog has ended must not open another window.
    if (HasEnded())
        return;
    // Returns once the properties window is closed, as that one runs its own modal loop.
    ShowCertProperties(static_cast<wxLANGUAGE>(language), cert_);
}

// Runs the dialog on made-up data with text in two scripts, and reads the result after Run has
// returned.
int wxTestShowCert(int language)
{
    CertInfo sample;
    sample.owner = wxString::FromUTF8("測試持有人 Sample Holder");
    sample.issuer = wxASCII_STR("Orvane Test Issuing CA");
    sample.notBefore = wxASCII_STR("20150101");
    sample.notAfter = wxASCII_STR("20151231");
    sample.serialNumber = wxASCII_STR("1234567890");
    sample.email = wxASCII_STR("holder@example.test");
    auto dialog = std::make_unique<wxShowCertDialog>(setLanguage(language));
    dialog->SetCert(sample);
    dialog->SetMessage(wxString::FromUTF8("This is a sample certificate.\n這是一張範例憑證。"));
    dialog->Run();
    return wxGetErrorCode();
}
