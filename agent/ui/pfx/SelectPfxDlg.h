#pragma once
// The signer window: the user picks a PFX file and types its password. The
// window checks only that the file can be read and the password's length;
// its owner opens the file.
#include <string>

#include "PfxWindow.h"
#include "SecureString.h"

class SelectPfxDlg : public PfxWindow {
public:
    SelectPfxDlg();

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
    void textDidChange();

private:
    void buildContents();

    std::string path_;
    SecureString mimawd_;
};
