/*
 * Proposes a file to save to, lets the user change its folder and takes a password twice. runModal
 * builds the controls from folder_, name_, the length range and an optional given password, then
 * runWindow runs and wipes. The file name stays name_ throughout: browsing replaces only the
 * folder in the path field. Results live in members of their own, written only by
 * ConfirmButtonClick, so a cancelled window answers empty texts even when a password was given.
 */
#include "SavePfxDlg.h"

#include <filesystem>
#include <string>

#include <ui/Toolkit.h>

#include "SecureField.h"

namespace {

const std::string kPathField = "pathField";
const std::string kPasswordField = "mimawdField";
const std::string kConfirmField = "mimawdREField";

constexpr PfxText kTitle{"Enter PFX File information", "输入证书信息", "輸入憑證檔案資訊"};
constexpr PfxText kPathLabel{"Please specify file name and path\nthat you want to export : ", "证书文件夹路径 : ",
                             "請指定你要匯出的檔案名稱及路徑 : "};
constexpr PfxText kBrowse{"Browse", "浏览", "瀏覽"};
// Each translation must name the minimum before the maximum, since withRange fills the places in
// that order.
constexpr PfxText kPasswordLabel{"Please enter a password :\n(alphanumeric %d ~ %d chars)",
                                 "设置证书密码 :\n(%d ~ %d字节)", "請設定憑證密碼 :\n(英文或數字 %d ~ %d碼)"};
constexpr PfxText kConfirmLabel{"Confirm password again", "请确认证书密码", "再次確認憑證密碼"};

// The label with its two "%d" places filled with the length range.
std::string withRange(std::string label, int minimum, int maximum)
{
    std::string::size_type from = 0;
    for (const int bound : {minimum, maximum}) {
        const std::string::size_type at = label.find("%d", from);
        if (at == std::string::npos)
            break;
        const std::string digits = std::to_string(bound);
        label.replace(at, 2, digits);
        // The search resumes behind the inserted digits. With 6 and 12, "(%d ~ %d" becomes "(6 ~
        // %d" and then "(6 ~ 12"; a label with fewer places is returned as far as it was filled.
        from = at + digits.size();
    }
    return label;
}

} // namespace

SavePfxDlg::SavePfxDlg() : PfxWindow({400, 400}) {}

void SavePfxDlg::setMimawd(const char* password)
{
    // given_ tells "never set" from "set to empty": null or "" still counts as given, and
    // buildContents then enables OK.
    given_.emplace(password ? password : "");
}

int SavePfxDlg::runModal()
{
    buildContents();
    return runWindow({kPasswordField, kConfirmField});
}

void SavePfxDlg::buildContents()
{
    window_->setTitle(text(kTitle));
    const ui::TextStyle large = ui::TextStyle::ofSize(16);
    window_->addLabel("pathLabel", {30, 330, 300, 40}, text(kPathLabel), large);
    window_->addButton("browseButton", {320, 330, 60, 40}, text(kBrowse), large, [this] { PushButtonClick(); });
    ui::FieldOptions path;
    // Folder and name joined as they are: the folder brings its own "/".
    path.text = folder_ + name_ + ".pfx";
    path.editable = false;
    path.multiline = true;
    window_->addTextField(kPathField, {30, 260, 350, 60}, path);
    // The range is written into the label once, so the lengths must be set before runModal.
    window_->addLabel("mimawdLabel", {30, 210, 350, 40}, withRange(text(kPasswordLabel), minLength_, maxLength_),
                      large);
    window_->addSecureField(kPasswordField, {30, 170, 350, 30});
    window_->addLabel("mimawdRELabel", {30, 120, 350, 40}, text(kConfirmLabel), large);
    window_->addSecureField(kConfirmField, {30, 100, 350, 30});
    addButtons({280, 20, 100, 40}, {30, 20, 100, 40}, [this] { ConfirmButtonClick(); });

    // Without a given password OK waits for the first edit, even when the minimum is 0. A given
    // one enables it at once; the lengths are looked at from the first edit on.
    window_->setEnabled(kConfirm, false);
    if (given_) {
        showSecret(*window_, kPasswordField, *given_);
        showSecret(*window_, kConfirmField, *given_);
        window_->setEnabled(kConfirm, true);
    }
    // Attached after the prefill, so filling the fields does not run textDidChange.
    window_->onTextChange(kPasswordField, [this] { textDidChange(); });
    window_->onTextChange(kConfirmField, [this] { textDidChange(); });
    window_->setFocus(kPasswordField);
}

void SavePfxDlg::PushButtonClick()
{
    ui::OpenPanel panel;
    panel.canChooseFiles = false;
    panel.canChooseDirectories = true;
    // The chooser opens on the folder of the path shown: one opened on its
    // recent files cannot take a folder typed in its location field.
    std::error_code error;
    const std::filesystem::path shownFolder = std::filesystem::path(window_->text(kPathField)).parent_path();
    // If the shown folder does not exist, directory keeps its default and the chooser decides
    // where to open.
    if (std::filesystem::is_directory(shownFolder, error))
        panel.directory = shownFolder.string();
    // The "/" is added here, unlike in buildContents, where folder_ already ends in one. Choosing
    // "/home/a" with the name "cert" shows "/home/a/cert.pfx"; cancelling keeps the old path.
    if (const std::optional<std::string> folder = ui::Toolkit::current().runOpenPanel(panel))
        window_->setText(kPathField, *folder + "/" + name_ + ".pfx");
}

void SavePfxDlg::ConfirmButtonClick()
{
    // The path is taken from the field, as browsing changes only that and not folder_. The
    // passwords must be copied before the run ends and runWindow wipes them.
    fullPath_ = window_->text(kPathField);
    mimawd_ = takeSecureText(*window_, kPasswordField);
    mimawdRE_ = takeSecureText(*window_, kConfirmField);
    window_->stopModal(Confirmed);
}

void SavePfxDlg::textDidChange()
{
    // Both fields need the minimum, but nothing here compares them. The minimum should not exceed
    // the maximum, or the cuts below could shorten an entry that has just enabled OK.
    window_->setEnabled(kConfirm, reachesMinimum(*window_, kPasswordField, minLength_) &&
                                      reachesMinimum(*window_, kConfirmField, minLength_));
    cutToMaximum(*window_, kPasswordField, maxLength_);
    cutToMaximum(*window_, kConfirmField, maxLength_);
}
