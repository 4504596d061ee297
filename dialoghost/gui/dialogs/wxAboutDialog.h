#pragma once
// A borderless About box: the dialog host's version and a link to the
// product's web page (the setting about-url; no link without it).
#include "dialogs/wxTinyDialog.h"

class wxAboutDialog : public wxTinyDialog {
public:
    explicit wxAboutDialog(wxLANGUAGE lang);

    void Run() override;
    void OnOpenUrl(wxMouseEvent& event);

    const wxString& GetUrl() const { return url_; }

private:
    wxString url_;
};

// Shows the About box; no verb reaches it.
int wxTestAbout(int language);

// The developer's picture viewer: asks for a file and shows it with a rubber
// band. Runs whole inside its constructor; nothing constructs it.
class wxTestDialog : public wxDialog {
public:
    wxTestDialog();
    void OnButton(wxMouseEvent& event);
};
