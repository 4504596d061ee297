#pragma once
// The PFX access window: asks for a PFX file and one, two or three
// passwords, checks them and hands them back. Its mode chooses the
// question: "1" save a new PFX (password and confirmation, under the
// password rules), "2" read a PFX (one password, checked against the file),
// "3" change a PFX's password (current password checked against the file,
// new password and confirmation under the rules).
#include <memory>
#include <optional>
#include <string>

#include <ui/Window.h>

#include "SecureString.h"

class AccessPfxWindowController {
public:
    enum Result { Cancel = 0, Ok = 1 };

    AccessPfxWindowController();

    // The mode and the password rules: lengths as decimal text (empty or
    // "0" for none, counted in UTF-16 code units); "Y" switches a character
    // rule on, anything else off.
    void setOpMode(const std::string& mode) { opMode_ = mode; }
    void setMimaMinLen(const std::string& length) { mimaMinLen_ = length; }
    void setMimaMaxLen(const std::string& length) { mimaMaxLen_ = length; }
    void setMimaDigit(const std::string& rule) { mimaDigit_ = rule; }
    void setMimaUCAlph(const std::string& rule) { mimaUCAlph_ = rule; }
    void setMimaLCAlph(const std::string& rule) { mimaLCAlph_ = rule; }
    void setMimaPunctuation(const std::string& rule) { mimaPunctuation_ = rule; }
    void setMimaRulePrompt(const std::string& prompt) { mimaRulePrompt_ = prompt; }
    const std::string& opMode() const { return opMode_; }
    const std::string& mimaMinLen() const { return mimaMinLen_; }
    const std::string& mimaMaxLen() const { return mimaMaxLen_; }
    const std::string& mimaDigit() const { return mimaDigit_; }
    const std::string& mimaUCAlph() const { return mimaUCAlph_; }
    const std::string& mimaLCAlph() const { return mimaLCAlph_; }
    const std::string& mimaPunctuation() const { return mimaPunctuation_; }
    const std::string& mimaRulePrompt() const { return mimaRulePrompt_; }

    // Shown at start; after OK the user's entries, after Cancel empty.
    void setPfxFilePath(const std::string& path) { pfxFilePath_ = path; }
    void setMima1(std::string_view mima) { mima1_ = SecureString(mima); }
    void setMima2(std::string_view mima) { mima2_ = SecureString(mima); }
    void setMima3(std::string_view mima) { mima3_ = SecureString(mima); }
    const std::string& pfxFilePath() const { return pfxFilePath_; }
    const SecureString& mima1() const { return mima1_; }
    const SecureString& mima2() const { return mima2_; }
    const SecureString& mima3() const { return mima3_; }

    // Runs the window modally: Ok or Cancel (also without a display). The
    // window's password fields are wiped afterwards.
    int runModal();

    void windowDidLoad();
    void initDlg();
    void btnBrowseFilePathOnClick();
    void btnOkOnClick();
    void btnCancelOnClick();
    void showAlertMsg(const std::string& text);

private:
    // The message of the first check the entries fail, or none.
    std::optional<std::string> failedCheck() const;
    std::optional<std::string> failedRule(const SecureString& mima) const;
    void clearEntries();

    std::unique_ptr<ui::Window> window_;
    bool loaded_ = false;
    std::string opMode_;
    std::string mimaMinLen_;
    std::string mimaMaxLen_;
    std::string mimaDigit_;
    std::string mimaUCAlph_;
    std::string mimaLCAlph_;
    std::string mimaPunctuation_;
    std::string mimaRulePrompt_;
    std::string pfxFilePath_;
    SecureString mima1_;
    SecureString mima2_;
    SecureString mima3_;
};
