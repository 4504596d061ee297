#pragma once
// The folder window of a decrypted PDF document: shows the path the caller
// proposes, lets the user pick another with the save panel, and ends with OK
// (the path to write) or Cancel.
#include <memory>
#include <string>

#include <ui/Window.h>

class SavePdfWindowController {
public:
    enum Result { Cancel = 0, Ok = 1 };

    SavePdfWindowController();

    // The proposed path; set before runModal.
    void setPdfFilePath(const std::string& path) { pdfFilePath_ = path; }
    // After OK the path to write, after Cancel "".
    const std::string& pdfFilePath() const { return pdfFilePath_; }
    // True when the path confirmed with OK is the very one the save panel
    // answered: the panel asked the user before naming an existing file, so
    // that file may be replaced. False for the proposed path and for a
    // chosen name that ".pdf" was added to.
    bool replaceConfirmed() const { return !panelPath_.empty() && pdfFilePath_ == panelPath_; }

    // Runs the window modally: Ok or Cancel (also without a display).
    int runModal();

    void windowDidLoad();
    void initDlg();
    void btnBrowseFilePathOnClick();
    void btnOkOnClick();
    void btnCancelOnClick();
    void showAlertMsg(const std::string& text);

private:
    std::unique_ptr<ui::Window> window_;
    std::string pdfFilePath_;
    std::string panelPath_;
    bool loaded_ = false;
};
