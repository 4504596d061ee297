#pragma once
// The properties window of one certificate: a six-row table of its items,
// left through the close box.
#include <wx/grid.h>

#include "dialogs/CertInfo.h"
#include "dialogs/wxTinyDialog.h"

class wxCertInfoDialog : public wxTinyDialog {
public:
    wxCertInfoDialog(wxLANGUAGE language, const CertInfo& cert);
    void Run() override;
    wxGrid* GetGrid() const { return grid_; }

private:
    CertInfo cert_;
    wxGrid* grid_ = nullptr;
};

// The certificate display: a read-only message, a button that opens the
// properties window, and OK.
class wxShowCertDialog : public wxTinyDialog {
public:
    explicit wxShowCertDialog(wxLANGUAGE language);
    wxShowCertDialog* SetCert(const CertInfo& cert);
    wxShowCertDialog* SetMessage(const wxString& message);
    void Run() override;
    void OnShow(wxMouseEvent& event);

    wxTextCtrl* GetMessageCtrl() const { return text_; }

private:
    wxString message_;
    CertInfo cert_;
    wxImageButton* viewButton_ = nullptr;
    wxTextCtrl* text_ = nullptr;
};

// Opens the properties window of cert, modal over the caller's window; a
// failure to build it is reported with 5002.
void ShowCertProperties(wxTinyDialog::wxLANGUAGE language, const CertInfo& cert);

// Shows a built-in sample certificate; answers the result code.
int wxTestShowCert(int language);
