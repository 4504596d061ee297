#pragma once
// The signer window: the user picks a PFX file and types its password. The
// window checks only that the file can be read and the password's length;
// its owner opens the file.
#include <memory>
#include <string>

#include <ui/Window.h>

#include "SecureString.h"

class SelectPfxDlg {
public:
    enum Result { Confirmed = 0, Cancelled = 1 };

    SelectPfxDlg();

    void setLanguage(int language) { language_ = language; }
    void setMinMimawdLen(int length) { minLength_ = length; }
    void setMaxMimawdLen(int length) { maxLength_ = length; }
    void setMimaword(const char* password) { mimawd_ = SecureString(password ? password : ""); }
    void setFullSignerPfxPath(const char* path) { path_ = path ? path : ""; }

    // Builds the window and runs it modally (once per window): Confirmed or
    // Cancelled; without a display Cancelled. The window's password field is
    // wiped when the run ends.
    int runModal();

    // After OK the path and password as the fields held them; otherwise what
    // the window was given.
    const char* getMimawd() const { return mimawd_.c_str(); }
    const char* getFullSignerPfxPath() const { return path_.c_str(); }

    void PushButtonClick();
    void ConfirmButtonClick();
    void CancelButtonClick();
    void textDidChange();
    bool canBecomeMainWindow() const { return true; }

private:
    void buildContents();

    std::unique_ptr<ui::Window> window_;
    int language_ = 0;
    int minLength_ = 0;
    int maxLength_ = 0;
    std::string path_;
    SecureString mimawd_;
};
