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
    bool loaded_ = false;
};
