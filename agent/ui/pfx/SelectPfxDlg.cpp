/*
 * Asks for an existing PFX file and its one password. runModal builds the controls from path_ and
 * mimawd_, then runWindow runs the window and wipes the password field. Browsing changes only the
 * path field; ConfirmButtonClick copies both fields back into the members, so a cancelled run
 * leaves them as they were.
 */
#include "SelectPfxDlg.h"

#include <ui/Toolkit.h>

#include "SecureField.h"

namespace {

const std::string kPathField = "pathField";
const std::string kPasswordField = "mimawdField";

constexpr PfxText kTitle{"Certificate File Information", "输入证书信息", "輸入憑證檔案資訊"};
constexpr PfxText kPathLabel{"Certificate file path :", "证书文件夹路径 :", "憑證檔案儲存路徑 :"};
constexpr PfxText kBrowse{"Browse", "浏览", "瀏覽"};
constexpr PfxText kPasswordLabel{"Certificate file password :", "请输入证书密码 :", "輸入憑證密碼 :"};

ui::FieldOptions fieldOptions(const std::string& text, double size, bool editable)
{
    ui::FieldOptions options;
    options.text = text;
    options.style.size = size;
    options.editable = editable;
    // The read-only path may wrap over several lines; the password field, being editable, stays on
    // one.
    options.multiline = !editable;
    return options;
}

} // namespace

SelectPfxDlg::SelectPfxDlg() : PfxWindow({300, 270}) {}

int SelectPfxDlg::runModal()
{
    buildContents();
    return runWindow({kPasswordField});
}

void SelectPfxDlg::buildContents()
{
    window_->setTitle(text(kTitle));
    const ui::TextStyle large = ui::TextStyle::ofSize(16);
    window_->addLabel("pathLabel", {15, 220, 170, 40}, text(kPathLabel), large);
    window_->addTextField(kPathField, {15, 130, 270, 100}, fieldOptions(path_, 14, false));
    window_->addButton("browseButton", {200, 237, 80, 25}, text(kBrowse), large, [this] { PushButtonClick(); });
    window_->addLabel("mimawdLabel", {15, 80, 240, 40}, text(kPasswordLabel), large);
    window_->addSecureField(kPasswordField, {15, 50, 270, 40}, fieldOptions("", 14, true));
    showSecret(*window_, kPasswordField, mimawd_);
    addButtons({30, 10, 80, 25}, {190, 10, 80, 25}, [this] { ConfirmButtonClick(); });

    // Follows the prefill and addButtons, since it measures the password shown and needs the
    // button. With an empty path isReadableFile is false and OK starts disabled.
    window_->setEnabled(kConfirm, isReadableFile(path_) && reachesMinimum(*window_, kPasswordField, minLength_));
    window_->onTextChange(kPasswordField, [this] { textDidChange(); });
    window_->setFocus(kPasswordField);
}

void SelectPfxDlg::PushButtonClick()
{
    ui::OpenPanel panel;
    panel.fileTypes = {"pfx", "p12"};
    const std::optional<std::string> chosen = ui::Toolkit::current().runOpenPanel(panel);
    // Cancelling the chooser ends the whole window as Cancelled, not just the browsing.
    if (!chosen) {
        CancelButtonClick();
        return;
    }
    window_->setText(kPathField, *chosen);
    // A readable choice puts mimawd_ back into the field in place of anything typed. An unreadable
    // one still shows its path but leaves the password alone.
    if (isReadableFile(*chosen))
        showSecret(*window_, kPasswordField, mimawd_);
}

void SelectPfxDlg::ConfirmButtonClick()
{
    path_ = window_->text(kPathField);
    // Must precede stopModal, as the field is wiped when the run ends.
    mimawd_ = takeSecureText(*window_, kPasswordField);
    window_->stopModal(Confirmed);
}

void SelectPfxDlg::textDidChange()
{
    // The length is judged before the cut; with 4 and 8, nine characters enable OK and are then
    // cut to eight.
    window_->setEnabled(kConfirm, reachesMinimum(*window_, kPasswordField, minLength_));
    cutToMaximum(*window_, kPasswordField, maxLength_);
}
