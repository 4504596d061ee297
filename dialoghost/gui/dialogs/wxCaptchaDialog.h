#pragma once
// Shows a short random code drawn as coloured, rotated characters of mixed
// fonts over a picture and asks the user to type it; case does not count.
#include <wx/textctrl.h>

#include "dialogs/wxTinyDialog.h"

class wxCaptchaDialog : public wxTinyDialog {
public:
    static constexpr int kDigits = 0x01;
    static constexpr int kLowerCase = 0x02;
    static constexpr int kUpperCase = 0x04;
    static constexpr int kShuffleControls = 0x100000;

    explicit wxCaptchaDialog(wxLANGUAGE lang);

    wxCaptchaDialog* SetMode(int mode);
    wxCaptchaDialog* SetCount(int count);

    void Run() override;
    void DrawCaptcha();
    void OnOK(wxMouseEvent& event) override;
    // The Close button runs OnCANCEL.
    void OnCancel(wxMouseEvent& event) override;
    virtual void OnRenew(wxMouseEvent& event);
    void OnCANCEL(wxMouseEvent& event);
    void CallDestroy();

    // The characters of the pool the mode chooses.
    static wxString Pool(int mode);
    const wxString& GetCode() const { return code_; }
    wxTextCtrl* GetInput() const { return input_; }
    wxImageButton* GetRenewButton() const { return renew_; }

private:
    void Build();
    void SpaceCharacters(std::vector<BgTextInfo>& texts) const;

    wxImageButton* renew_ = nullptr;
    wxTextCtrl* input_ = nullptr;
    int mode_ = 0x100007;
    int count_ = 6;
    wxString code_;
};

int wxTestCaptcha(int mode, int language);
