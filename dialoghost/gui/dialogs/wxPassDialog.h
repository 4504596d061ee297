#pragma once
// Asks for a card password, or for a password change, typed with the mouse
// on an on-screen keypad whose keys can be shuffled. The fields refuse the
// keyboard; the keys type into the focused field by appending.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <orvane/Secret.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "dialogs/PasswordRules.h"
#include "dialogs/wxTinyDialog.h"
#include "widgets/wxDrawStaticText.h"

enum PasswordLayoutBits {
    PASS_LAYOUT_COMPACT = 0x400,
    PASS_LAYOUT_KEYPAD = 0x800,
    PASS_LAYOUT_LARGE = 0x1000,
};

class wxPassDialog : public wxTinyDialog {
public:
    // kind 1: one password; 2: old password, new password and confirmation.
    wxPassDialog(wxLANGUAGE lang, int kind);
    ~wxPassDialog() override;

    wxPassDialog* SetMode(int mode);
    wxPassDialog* SetRearrange(bool numbers, bool letters);
    wxPassDialog* SetPasswordLength(int length);
    wxPassDialog* SetNumberFontSize(int points);
    wxPassDialog* SetLetterFontSize(int points);

    void Run() override;
    void OnOK(wxMouseEvent& event) override;
    void OnOprButtonClick(wxMouseEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void Toggle();
    // Shuffles keys[0, count) uniformly.
    static void Rearrange(char* keys, int count);
    int CheckPassword(const wxString& password) const;

    // The accepted password (kind 1), or empty.
    orvane::SecretString GetPassword() const;
    // The accepted old and new passwords (kind 2), or none.
    std::vector<orvane::SecretString> GetPasswords() const;

    // The countdown label of the large-key layout; null in the others.
    wxDrawStaticText* GetCountdownLabel() const { return countdownLabel_; }
    wxTextCtrl* GetField(int index) const;
    wxImageButton* GetKey(int id) const;

    static constexpr int kKeyReshuffle = 36;
    static constexpr int kKeyCase = 37;
    static constexpr int kKeyBackspace = 38;

protected:
    void OnEnding() override;

private:
    void Build();
    bool HasKeypad() const;
    bool IsLarge() const;
    void SizeForMode();
    void AddFields();
    void FitTexts();
    int TextHeight(const BgTextInfo& text);
    void AddLargeKeys();
    void AddFullKeypad(int y0);
    wxImageButton* AddKey(int id, const BtnTextInfo& info);
    wxTextCtrl* AddField(const wxPoint& position, const wxSize& size);
    // The index of the field the keypad types into; -1 without fields.
    int CurrentIndex() const;
    // The rules' answer for a typed text.
    int CheckTyped(const orvane::SecretString& typed) const;
    // The new password's checks; 0 or 5909.
    int CheckChange();
    void AppendToCurrent(wxUniChar c);
    // Shows as many hidden characters in the field as its text has.
    void ShowTyped(std::size_t index);
    void Relabel(std::vector<wxImageButton*>& keys, const std::string& layout);
    void ShowCountdown();

    int kind_;
    int mode_ = 0;
    std::string numberLayout_ = "0123456789";
    bool shuffleNumbers_ = true;
    int numberFontSize_ = 8;
    std::vector<wxImageButton*> numberKeys_;
    std::string letterLayout_ = "abcdefghijklmnopqrstuvwxyz";
    bool shuffleLetters_ = false;
    int letterFontSize_ = 8;
    std::vector<wxImageButton*> letterKeys_;
    wxImageButton* reshuffleKey_ = nullptr;
    wxImageButton* caseKey_ = nullptr;
    wxImageButton* backspaceKey_ = nullptr;
    int passwordLength_ = 32;
    std::vector<wxTextCtrl*> fields_;
    // What the keypad typed into each field. The fields themselves hold
    // placeholders of the same length, so that the password never passes
    // through the toolkit's text conversions and signals.
    orvane::SecretString typed_[3];
    orvane::SecretString accepted_[2];
    int countdown_ = 60;
    wxTimer timer_;
    wxDrawStaticText* countdownLabel_ = nullptr;
};

// The verbs: one password, and a password change. The results hold the
// accepted passwords when the code is 0.
int wxTestPass(std::optional<orvane::SecretString>& outPassword, int mode, int language);
int wxTestCHPass(std::optional<orvane::SecretString>& outOld, std::optional<orvane::SecretString>& outNew, int mode,
                 int language);
// One password with the rules on; "0" on failure, else the password in a
// process-wide 100-byte buffer (at most 99 bytes kept). No verb calls it.
const char* wxTestPass(int language);
