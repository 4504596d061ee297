#pragma once
// The PIN window of the token login. Besides the PIN it asks for a
// six-character code shown in red and for a click on the one number button,
// of ten in shuffled order, whose digit the instruction names; a script on the
// page cannot log in without a person at the screen. The code, the shuffle
// and the target digit come from the system's cryptographic random source.
#include <array>
#include <memory>
#include <string>

#include <ui/Window.h>

#include "SecureString.h"

class VerifyDlg {
public:
    enum Result { Confirmed = 0, Cancelled = 1, WrongNumberButton = 2 };

    VerifyDlg();

    // Builds the window and runs it modally (once per window). Answers
    // Confirmed with the PIN in getPin(), Cancelled, or WrongNumberButton
    // after the third wrong number button. Without a display: Cancelled.
    int runModal();

    // The PIN exactly as typed; empty unless the window was confirmed. The
    // window's own copy is wiped when runModal returns.
    const SecureString& getPin() const { return pin_; }
    int retcode() const { return retcode_; }

    // Draws a new code and shows it.
    void reload_captcha();
    // After each edit of the PIN or the code field.
    void textDidChange();

    void ClearButtonClick();
    void ResetButtonClick();
    void ConfirmButtonClick();
    void AlertButtonClick();
    void CancelButtonClick();

private:
    void buildContents();
    void addPanels();
    void addRows(bool pinInMiddle);
    void addNumberButtons();
    void shuffleNumbers();
    bool codeMatches(const std::string& code) const;
    bool pinEntered() const;
    void applyButtonRule();
    void enableNumberButtons(bool enabled);
    void end(int code);

    std::unique_ptr<ui::Window> window_;
    SecureString pin_;
    int retcode_ = Cancelled;
    std::array<std::string, 10> ar2_;
    std::string Captcha_string_;
    unsigned compare_ = 0;
    int errorCount_ = 0;
};
