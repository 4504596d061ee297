#pragma once
// The window in which the user picks a PFX file and types its current
// password and a new one twice. It checks only lengths; its owner compares
// the new passwords and rewrites the file.
#include <string>

#include "PfxWindow.h"
#include "SecureString.h"

class ChangePfxPasswdDlg : public PfxWindow {
public:
    // Shown in the path field while no file is given or chosen, and then
    // answered as the path.
    static constexpr const char* kPathPrompt = "請指出 pfx 檔檔名";

    ChangePfxPasswdDlg();

    void setLang(long language) { setLanguage(static_cast<int>(language)); }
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
    void textDidChange();

private:
    void buildContents();
    bool allReachMinimum() const;

    std::string path_;
    SecureString mimawdOri_;
    SecureString mimawd_;
    SecureString mimawdRE_;
};
