/*
 * Builds a window with a read-only path and three password fields, and hands back what they held
 * when OK was pressed. runModal adds the controls, prefills them from the members and leaves the
 * run and the wiping to runWindow. Each edit goes through textDidChange, which switches OK by the
 * minimum length and cuts the fields to the maximum. ConfirmButtonClick is where the entries reach
 * the members, so after a cancel the getters still give the starting values. Language, lengths and
 * starting values must be set before runModal.
 */
#include "ChangePfxPasswdDlg.h"

#include <ui/Toolkit.h>

#include "SecureField.h"

namespace {

const std::string kPathField = "pathField";
const std::string kOldField = "mimawdOriField";
const std::string kNewField = "mimawdField";
const std::string kConfirmField = "mimawdREField";

constexpr PfxText kTitle{"Change PFX File Password", "变更证书密码", "變更憑證檔案密碼"};
constexpr PfxText kPathLabel{"PFX file path :", "证书文件夹路径 :", "憑證檔案儲存路徑 :"};
constexpr PfxText kBrowse{"Browse", "浏览", "瀏覽"};
constexpr PfxText kOldLabel{"Please enter PFX password :", "请输入原证书密码 :", "輸入原憑證密碼 :"};
constexpr PfxText kNewLabel{"Enter new password :", "请输入新证书密码 :", "輸入新憑證密碼 :"};
constexpr PfxText kConfirmLabel{"Confirm new password :", "请确认新证书密码 :", "確認新憑證密碼 :"};

} // namespace

ChangePfxPasswdDlg::ChangePfxPasswdDlg() : PfxWindow({300, 400}) {}

// One value fills both members, so the two new-password fields start out equal; null counts as
// empty.
void ChangePfxPasswdDlg::setMimawdNew(const char* password)
{
    mimawd_ = SecureString(password ? password : "");
    mimawdRE_ = SecureString(password ? password : "");
}

int ChangePfxPasswdDlg::runModal()
{
    buildContents();
    return runWindow({kOldField, kNewField, kConfirmField});
}

void ChangePfxPasswdDlg::buildContents()
{
    window_->setTitle(text(kTitle));
    const ui::TextStyle large = ui::TextStyle::ofSize(16);
    window_->addLabel("pathLabel", {15, 345, 170, 40}, text(kPathLabel), large);
    window_->addButton("browseButton", {200, 362, 80, 25}, text(kBrowse), large, [this] { PushButtonClick(); });
    ui::FieldOptions path;
    path.text = path_.empty() ? kPathPrompt : path_;
    path.style.size = 14;
    // The user cannot type here; the path changes only through PushButtonClick.
    path.editable = false;
    path.multiline = true;
    window_->addTextField(kPathField, {15, 260, 270, 100}, path);

    ui::FieldOptions secret;
    secret.style.size = 14;
    window_->addLabel("mimawdOriLabel", {15, 215, 220, 40}, text(kOldLabel), large);
    window_->addSecureField(kOldField, {15, 190, 270, 40}, secret);
    window_->addLabel("mimawdLabel", {15, 145, 180, 40}, text(kNewLabel), large);
    window_->addSecureField(kNewField, {15, 120, 270, 40}, secret);
    window_->addLabel("mimawdRELabel", {15, 75, 180, 40}, text(kConfirmLabel), large);
    window_->addSecureField(kConfirmField, {15, 50, 270, 40}, secret);
    // The prefill needs the fields to exist, and it precedes the callbacks below, so a starting
    // password is not cut to the maximum until the first edit.
    showSecret(*window_, kOldField, mimawdOri_);
    showSecret(*window_, kNewField, mimawd_);
    showSecret(*window_, kConfirmField, mimawdRE_);
    addButtons({30, 10, 80, 25}, {190, 10, 80, 25}, [this] { ConfirmButtonClick(); });

    // Comes after addButtons, which creates this button, and after the prefill, whose lengths it
    // measures. With no path given OK starts disabled even when all three passwords are long
    // enough.
    window_->setEnabled(kConfirm, !path_.empty() && allReachMinimum());
    for (const std::string& field : {kOldField, kNewField, kConfirmField})
        window_->onTextChange(field, [this] { textDidChange(); });
    window_->setFocus(kOldField);
}

bool ChangePfxPasswdDlg::allReachMinimum() const
{
    return reachesMinimum(*window_, kOldField, minLength_) && reachesMinimum(*window_, kNewField, minLength_) &&
           reachesMinimum(*window_, kConfirmField, minLength_);
}

void ChangePfxPasswdDlg::PushButtonClick()
{
    ui::OpenPanel panel;
    panel.fileTypes = {"pfx", "p12"};
    // Cancelling the chooser changes nothing. A chosen file empties only the confirmation, so the
    // new password has to be repeated while the other two entries stay.
    if (const std::optional<std::string> chosen = ui::Toolkit::current().runOpenPanel(panel)) {
        window_->setText(kPathField, *chosen);
        wipeField(*window_, kConfirmField);
    }
}

void ChangePfxPasswdDlg::ConfirmButtonClick()
{
    // Copied before stopModal, because runWindow wipes the password fields once the run ends.
    path_ = window_->text(kPathField);
    mimawdOri_ = takeSecureText(*window_, kOldField);
    mimawd_ = takeSecureText(*window_, kNewField);
    mimawdRE_ = takeSecureText(*window_, kConfirmField);
    window_->stopModal(Confirmed);
}

void ChangePfxPasswdDlg::textDidChange()
{
    // Judged before the cut, which is sound while the minimum does not exceed the maximum: with 6
    // and 8, ten characters enable OK and the eight that remain still suffice.
    window_->setEnabled(kConfirm, allReachMinimum());
    for (const std::string& field : {kOldField, kNewField, kConfirmField})
        cutToMaximum(*window_, field, maxLength_);
}
