/*
 * Lets the user confirm or change the path of a PDF file. The first runModal builds the window and
 * copies pdfFilePath_ into a read-only field, so the path has to be set before it. Browsing
 * changes just that field and panelPath_; OK copies the field back to pdfFilePath_, and any other
 * ending clears it.
 */
#include "SavePdfWindowController.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <platform/Paths.h>
#include <ui/Toolkit.h>

#include "TokenWindowFrame.h"

namespace {

const std::string kPathLabel = "lblFilePath";

bool endsWithPdf(const std::string& path)
{
    // Shorter texts must stop here, because size() - 4 would wrap around. A name such as "a.Pdf"
    // passes, as its end is compared in upper case.
    if (path.size() < 4)
        return false;
    std::string end = path.substr(path.size() - 4);
    std::transform(end.begin(), end.end(), end.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return end == ".PDF";
}

// Where the save panel opens: the shown path's folder, or the user's
// Downloads folder when that folder does not exist.
std::string panelFolder(const std::string& shownPath)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path shown(shownPath);
    // A shown folder is used itself; "/home/u/a.pdf" opens "/home/u" if that exists; a bare
    // "a.pdf" has no parent and opens Downloads. The error argument keeps is_directory from
    // throwing on a path it cannot examine.
    if (!shownPath.empty() && fs::is_directory(shown, error))
        return shown.string();
    const fs::path parent = shown.parent_path();
    if (!parent.empty() && fs::is_directory(parent, error))
        return parent.string();
    return platform::downloadsDirectory();
}

} // namespace

SavePdfWindowController::SavePdfWindowController()
    : window_(ui::Toolkit::current().createWindow(tokenWindowFrame({520, 120}, Cancel, false)))
{
}

int SavePdfWindowController::runModal()
{
    if (!loaded_)
        windowDidLoad();
    const int code = window_->runModal();
    if (code != Ok)
        pdfFilePath_.clear();
    return code;
}

void SavePdfWindowController::windowDidLoad()
{
    loaded_ = true;
    window_->setTitle("儲存PDF檔");
    window_->addLabel("pathCaption", {20, 84, 300, 20}, "PDF檔儲存路徑：", ui::TextStyle::ofSize(13));
    ui::FieldOptions path;
    path.style.size = 13;
    // Not editable, so a path other than the proposed one can come only from the save panel.
    path.editable = false;
    window_->addTextField(kPathLabel, {20, 52, 390, 26}, path);
    window_->addButton("btnBrowserFilePath", {420, 50, 80, 30}, "瀏覽…", ui::TextStyle::ofSize(13),
                       [this] { btnBrowseFilePathOnClick(); });
    window_->addButton("btnOk", {320, 10, 80, 30}, "確定", ui::TextStyle::ofSize(13), [this] { btnOkOnClick(); });
    window_->addButton("btnCancel", {420, 10, 80, 30}, "取消", ui::TextStyle::ofSize(13),
                       [this] { btnCancelOnClick(); });
    initDlg();
}

void SavePdfWindowController::initDlg()
{
    window_->setText(kPathLabel, pdfFilePath_);
}

void SavePdfWindowController::btnBrowseFilePathOnClick()
{
    ui::SavePanel panel;
    panel.title = "請選擇PDF檔儲存路徑";
    panel.directory = panelFolder(window_->text(kPathLabel));
    panel.canCreateDirectories = true;
    std::optional<std::string> chosen = ui::Toolkit::current().runSavePanel(panel);
    if (!chosen)
        return;
    // Keeps the panel's answer before the ending is added. For "/d/a" the field shows "/d/a.pdf",
    // which differs from panelPath_, so replaceConfirmed() is false after OK; "/d/a.pdf" stays the
    // same and gives true.
    panelPath_ = *chosen;
    if (!endsWithPdf(*chosen))
        *chosen += ".pdf";
    window_->setText(kPathLabel, *chosen);
}

void SavePdfWindowController::btnOkOnClick()
{
    pdfFilePath_ = window_->text(kPathLabel);
    window_->hide();
    window_->stopModal(Ok);
}

void SavePdfWindowController::btnCancelOnClick()
{
    pdfFilePath_.clear();
    window_->hide();
    window_->stopModal(Cancel);
}

void SavePdfWindowController::showAlertMsg(const std::string& text)
{
    ui::Toolkit::current().runAlert({ui::AlertStyle::Warning, "提示資訊", text, "好"});
}
