#pragma once
// The window in which the user picks a PFX file and types its current
// password and a new one twice. It checks only lengths; its owner compares
// the new passwords and rewrites the file.
#include <memory>
#include <string>

#include <ui/Window.h>

#include "SecureString.h"

class ChangePfxPasswdDlg {
public:
    enum Result { Confirmed = 0, Cancelled = 1 };

    // Shown in the path field while no file is given or chosen, and then
    // answered as the path.
    static constexpr const char* kPathPrompt = "請指出 pfx 檔檔名";

    ChangePfxPasswdDlg();

    void setLanguage(int language) { language_ = language; }
    void setLang(long language) { language_ = static_cast<int>(language); }
    void setMinMimawdLen(int length) { minLength_ = length; }
    void setMaxMimawdLen(int length) { maxLength_ = length; }
    void setFullPfxPath(const char* path) { path_ = path ? path : ""; }
    void setMimawdOld(const char* password) { mimawdOri_ = SecureString(password ? password : ""); }
    // Sets the new password and the new password again.
    void setMimawdNew(const char* password);

    // Builds the window and runs it modally (once per window): Confirmed or
    // Cancelled; without a display Cancelled. The password fields are wiped
    // when the run ends.
    int runModal();

    // After OK what the fields held; otherwise what the window was given.
    const char* getFullPfxFile() const { return path_.c_str(); }
    const char* getMimawdOri() const { return mimawdOri_.c_str(); }
    const char* getMimawd() const { return mimawd_.c_str(); }
    const char* getMimawdRE() const { return mimawdRE_.c_str(); }

    void PushButtonClick();
    void ConfirmButtonClick();
    void CancelButtonClick();
    void textDidChange();
    bool canBecomeMainWindow() const { return true; }

private:
    void buildContents();
    bool allReachMinimum() const;

    std::unique_ptr<ui::Window> window_;
    int language_ = 0;
    int minLength_ = 0;
    int maxLength_ = 0;
    std::string path_;
    SecureString mimawdOri_;
    SecureString mimawd_;
    SecureString mimawdRE_;
};
