#include "ChangePfxPasswdDlg.h"

#include <SystemLog.h>
#include <ui/Toolkit.h>

#include "PfxWindowRules.h"
#include "SecureField.h"
#include "TokenWindowFrame.h"

namespace {

const std::string kPathField = "pathField";
const std::string kOldField = "mimawdOriField";
const std::string kNewField = "mimawdField";
const std::string kConfirmField = "mimawdREField";
const std::string kConfirm = "confirmButton";

constexpr PfxText kTitle{"Change PFX File Password", "变更证书密码", "變更憑證檔案密碼"};
constexpr PfxText kPathLabel{"PFX file path :", "证书文件夹路径 :", "憑證檔案儲存路徑 :"};
constexpr PfxText kBrowse{"Browse", "浏览", "瀏覽"};
constexpr PfxText kOldLabel{"Please enter PFX password :", "请输入原证书密码 :", "輸入原憑證密碼 :"};
constexpr PfxText kNewLabel{"Enter new password :", "请输入新证书密码 :", "輸入新憑證密碼 :"};
constexpr PfxText kConfirmLabel{"Confirm new password :", "请确认新证书密码 :", "確認新憑證密碼 :"};
constexpr PfxText kOk{"OK", "确认", "確定"};

} // namespace

ChangePfxPasswdDlg::ChangePfxPasswdDlg()
    : window_(ui::Toolkit::current().createWindow(tokenWindowFrame({300, 400}, Cancelled)))
{
    systemLog("NSWindow -init\n");
}

void ChangePfxPasswdDlg::setMimawdNew(const char* password)
{
    mimawd_ = SecureString(password ? password : "");
    mimawdRE_ = SecureString(password ? password : "");
}

int ChangePfxPasswdDlg::runModal()
{
    buildContents();
    const int result = window_->runModal();
    window_->hide();
    for (const std::string& field : {kOldField, kNewField, kConfirmField})
        wipeField(*window_, field);
    return result;
}

void ChangePfxPasswdDlg::buildContents()
{
    window_->setTitle(pfxText(language_, kTitle));
    const ui::TextStyle large = ui::TextStyle::ofSize(16);
    window_->addLabel("pathLabel", {15, 345, 170, 40}, pfxText(language_, kPathLabel), large);
    window_->addButton("browseButton", {200, 362, 80, 25}, pfxText(language_, kBrowse), large, [this] { PushButtonClick(); });
    ui::FieldOptions path;
    path.text = path_.empty() ? kPathPrompt : path_;
    path.style.size = 14;
    path.editable = false;
    path.multiline = true;
    window_->addTextField(kPathField, {15, 260, 270, 100}, path);

    ui::FieldOptions secret;
    secret.style.size = 14;
    window_->addLabel("mimawdOriLabel", {15, 215, 220, 40}, pfxText(language_, kOldLabel), large);
    window_->addSecureField(kOldField, {15, 190, 270, 40}, secret);
    window_->addLabel("mimawdLabel", {15, 145, 180, 40}, pfxText(language_, kNewLabel), large);
    window_->addSecureField(kNewField, {15, 120, 270, 40}, secret);
    window_->addLabel("mimawdRELabel", {15, 75, 180, 40}, pfxText(language_, kConfirmLabel), large);
    window_->addSecureField(kConfirmField, {15, 50, 270, 40}, secret);
    showSecret(*window_, kOldField, mimawdOri_);
    showSecret(*window_, kNewField, mimawd_);
    showSecret(*window_, kConfirmField, mimawdRE_);
    window_->addButton(kConfirm, {30, 10, 80, 25}, pfxText(language_, kOk), large, [this] { ConfirmButtonClick(); });
    window_->addButton("cancelButton", {190, 10, 80, 25}, pfxCancelText(language_), large, [this] { CancelButtonClick(); });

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
    if (const std::optional<std::string> chosen = ui::Toolkit::current().runOpenPanel(panel)) {
        window_->setText(kPathField, *chosen);
        wipeField(*window_, kConfirmField);
    }
}

void ChangePfxPasswdDlg::ConfirmButtonClick()
{
    path_ = window_->text(kPathField);
    mimawdOri_ = takeSecureText(*window_, kOldField);
    mimawd_ = takeSecureText(*window_, kNewField);
    mimawdRE_ = takeSecureText(*window_, kConfirmField);
    window_->stopModal(Confirmed);
}

void ChangePfxPasswdDlg::CancelButtonClick() { window_->stopModal(Cancelled); }

void ChangePfxPasswdDlg::textDidChange()
{
    window_->setEnabled(kConfirm, allReachMinimum());
    for (const std::string& field : {kOldField, kNewField, kConfirmField})
        cutToMaximum(*window_, field, maxLength_);
}
