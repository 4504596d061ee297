#pragma once
// The window that asks where a newly issued certificate is saved as a PFX
// file and for its password, typed twice. The window does not compare the
// two passwords; its owner does.
#include <optional>
#include <string>

#include "PfxWindow.h"
#include "SecureString.h"

class SavePfxDlg : public PfxWindow {
public:
    SavePfxDlg();

    // The proposed folder (ending in "/") and file name without extension.
    void setExportPfxFilePath(const char* folder) { folder_ = folder ? folder : ""; }
    void setExportPfxFileName(const char* name) { name_ = name ? name : ""; }
    // A password to fill both fields with.
    void setMimawd(const char* password);

    // Builds the window and runs it modally (once per window): Confirmed or
    // Cancelled; without a display Cancelled. The password fields are wiped
    // when the run ends.
    int runModal();

    // Empty texts unless the window was confirmed.
    const char* getFullExportPfxFilePath() const { return fullPath_.c_str(); }
    const char* getMimawd() const { return mimawd_.c_str(); }
    const char* getMimawdRE() const { return mimawdRE_.c_str(); }

    void PushButtonClick();
    void ConfirmButtonClick();
    void textDidChange();

private:
    void buildContents();

    std::string folder_;
    std::string name_;
    std::optional<SecureString> given_;
    std::string fullPath_;
    SecureString mimawd_;
    SecureString mimawdRE_;
};
