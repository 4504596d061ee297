/*
 * Builds one modal window, fits it to opMode_ and keeps it open until the entries pass the checks
 * or the user cancels. runModal loads the window on its first call: windowDidLoad adds the
 * controls and initDlg fills them from the members. OK runs failedCheck on what the fields hold
 * and copies them into the members only when nothing failed; any other ending empties the path and
 * passwords. Mode and starting values reach the controls only through initDlg, so set them before
 * the first runModal and call initDlg again when reusing the controller.
 */
#include "AccessPfxWindowController.h"

#include <algorithm>
#include <filesystem>

#include <IntegerScan.h>
#include <RSAUtility.h>
#include <Utf8Text.h>
#include <ui/Toolkit.h>

#include "PfxWindowRules.h"
#include "SecureField.h"
#include "TokenWindowFrame.h"

namespace {

const std::string kPath = "lblFilePath";
const std::string kPrompt = "lblMimaPrompt";
// Label i and field i form one row, and initDlg relies on the same index for its layouts and for
// mima1_ to mima3_.
const std::string kLabels[] = {"lblMima1", "lblMima2", "lblMima3"};
const std::string kFields[] = {"txtMima1", "txtMima2", "txtMima3"};

constexpr const char* kSaveTitle = "憑證檔儲存資訊";
constexpr const char* kChangeTitle = "憑證檔密碼變更";

// Where the chooser opens: the shown path when it is a folder, else its
// folder; empty (anywhere) without one.
std::string chooserFolder(const std::string& shownPath)
{
    namespace fs = std::filesystem;
    // The error code is never read; passing it selects the overload of is_directory that reports
    // failure as false instead of throwing.
    std::error_code error;
    const fs::path shown(shownPath);
    if (shownPath.empty())
        return {};
    if (fs::is_directory(shown, error))
        return shown.string();
    // "/home/a/x.pfx" gives "/home/a"; a bare "x.pfx" has no parent and gives an empty string.
    return shown.parent_path().string();
}

bool containsAny(std::string_view text, bool (*wanted)(unsigned char))
{
    // Works on bytes, not characters, and the cast brings bytes above 127 to the predicates as 128
    // to 255, outside their ASCII ranges. Empty text gives false.
    return std::any_of(text.begin(), text.end(), [wanted](char c) { return wanted(static_cast<unsigned char>(c)); });
}

bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}
bool isUpper(unsigned char c)
{
    return c >= 'A' && c <= 'Z';
}
bool isLower(unsigned char c)
{
    return c >= 'a' && c <= 'z';
}
// Anything but an ASCII letter or digit; every byte of a character outside
// ASCII counts.
bool isSymbol(unsigned char c)
{
    return !isDigit(c) && !isUpper(c) && !isLower(c);
}

// A length setting: none for "" and "0".
std::optional<int> lengthRule(const std::string& setting)
{
    // No value means no limit, so failedRule skips the comparison altogether.
    if (setting.empty() || setting == "0")
        return std::nullopt;
    return intValue(setting);
}

std::string withNumber(const char* format, int number)
{
    std::string text(format);
    // The format must contain "%d": without it find returns npos and replace throws
    // std::out_of_range.
    text.replace(text.find("%d"), 2, std::to_string(number));
    return text;
}

} // namespace

AccessPfxWindowController::AccessPfxWindowController()
    : window_(ui::Toolkit::current().createWindow(tokenWindowFrame({460, 250}, Cancel)))
{
}

int AccessPfxWindowController::runModal()
{
    // The controls are added once; a second windowDidLoad would add them again under the same
    // names.
    if (!loaded_)
        windowDidLoad();
    const int code = window_->runModal();
    window_->hide();
    for (const std::string& field : kFields)
        wipeField(*window_, field);
    // Covers every ending but Ok, including one where no button was pressed and btnCancelOnClick
    // never ran.
    if (code != Ok)
        clearEntries();
    return code;
}

// The window's layout; initDlg then fits it to the mode.
void AccessPfxWindowController::windowDidLoad()
{
    loaded_ = true;
    const ui::TextStyle text = ui::TextStyle::ofSize(13);
    window_->addLabel("lblFilePathCaption", {20, 214, 200, 20}, "憑證檔路徑：", text);
    ui::FieldOptions path;
    path.style.size = 13;
    path.editable = false;
    window_->addTextField(kPath, {20, 182, 330, 26}, path);
    // The button callbacks hold this, so the controller must stay at the same address once the
    // window is loaded.
    window_->addButton("btnBrowserFilePath", {360, 180, 80, 30}, "瀏覽…", text, [this] { btnBrowseFilePathOnClick(); });
    window_->addLabel(kPrompt, {20, 146, 420, 30}, "", ui::TextStyle::ofSize(11));
    ui::FieldOptions secret;
    secret.style.size = 13;
    for (int i = 0; i < 3; ++i) {
        // The rows start at y 112, 78 and 44; the buttons span 10 to 40, so the third row just
        // clears them.
        const int y = 112 - 34 * i;
        window_->addLabel(kLabels[i], {20, y + 3, 110, 20}, "", text);
        window_->addSecureField(kFields[i], {140, y, 300, 26}, secret);
    }
    window_->addButton("btnOk", {260, 10, 80, 30}, "確定", text, [this] { btnOkOnClick(); });
    window_->addButton("btnCancel", {360, 10, 80, 30}, "取消", text, [this] { btnCancelOnClick(); });
    initDlg();
}

void AccessPfxWindowController::initDlg()
{
    struct Layout {
        const char* title;
        bool prompt;
        const char* labels[3];
        bool fields[3];
    };
    static const std::pair<std::string, Layout> layouts[] = {
        {"1", {kSaveTitle, true, {"憑證密碼", "密碼確認", ""}, {true, true, false}}},
        {"2", {kSaveTitle, false, {"憑證密碼", "", ""}, {true, false, false}}},
        {"3", {kChangeTitle, false, {"目前密碼", "新密碼", "新密碼確認"}, {true, true, true}}},
    };
    // A mode that matches no entry leaves title, labels and visibility as they were; only the
    // path, prompt and password texts below are then set.
    for (const auto& [mode, layout] : layouts) {
        if (mode != opMode_)
            continue;
        window_->setTitle(layout.title);
        window_->setVisible(kPrompt, layout.prompt);
        for (int i = 0; i < 3; ++i) {
            // Labels are not hidden but given an empty text where the mode has no such row.
            window_->setText(kLabels[i], layout.labels[i]);
            window_->setVisible(kFields[i], layout.fields[i]);
        }
    }
    window_->setText(kPath, pfxFilePath_);
    window_->setText(kPrompt, mimaRulePrompt_);
    const SecureString* shown[] = {&mima1_, &mima2_, &mima3_};
    for (int i = 0; i < 3; ++i)
        showSecret(*window_, kFields[i], *shown[i]);
}

void AccessPfxWindowController::btnBrowseFilePathOnClick()
{
    ui::OpenPanel panel;
    panel.title = "請選擇憑藉證檔";
    // Starts from the path on display, so a second browse continues where the first one ended.
    panel.directory = chooserFolder(window_->text(kPath));
    panel.fileTypes = {"pfx"};
    panel.canChooseDirectories = opMode_ == "1";
    std::optional<std::string> chosen = ui::Toolkit::current().runOpenPanel(panel);
    if (!chosen)
        return;
    std::error_code error;
    // A chosen folder gets the file name of pfxFilePath_, which browsing does not change: with
    // "/old/a.pfx" set, choosing "/new" shows "/new/a.pfx".
    if (opMode_ == "1" && std::filesystem::is_directory(*chosen, error))
        *chosen += "/" + std::filesystem::path(pfxFilePath_).filename().string();
    window_->setText(kPath, *chosen);
}

void AccessPfxWindowController::btnOkOnClick()
{
    // A failed check leaves the window running with its entries and the members untouched, so the
    // user can correct them and press OK again.
    if (const std::optional<std::string> message = failedCheck()) {
        showAlertMsg(*message);
        return;
    }
    pfxFilePath_ = window_->text(kPath);
    // All three fields are read whatever the mode, the hidden ones included. This must come before
    // the run ends, because runModal then wipes them.
    mima1_ = takeSecureText(*window_, kFields[0]);
    mima2_ = takeSecureText(*window_, kFields[1]);
    mima3_ = takeSecureText(*window_, kFields[2]);
    window_->hide();
    window_->stopModal(Ok);
}

void AccessPfxWindowController::btnCancelOnClick()
{
    clearEntries();
    window_->hide();
    window_->stopModal(Cancel);
}

void AccessPfxWindowController::showAlertMsg(const std::string& text)
{
    ui::Toolkit::current().runAlert({ui::AlertStyle::Warning, "提示資訊", text, "好"});
}

std::optional<std::string> AccessPfxWindowController::failedCheck() const
{
    // The password is tried on the file at the path shown, not pfxFilePath_, which still holds the
    // earlier value until OK succeeds. 0 means the password fits.
    if (opMode_ == "2" || opMode_ == "3") {
        const SecureString current = takeSecureText(*window_, kFields[0]);
        RSAUtility rsa;
        if (rsa.chkP12FileMima(window_->text(kPath), orvane::SecretString(current.view())) != 0)
            return std::string("憑證密碼錯誤或憑證檔讀取失敗");
        // An existing password only has to open its file; the length and character rules apply to
        // new ones.
        if (opMode_ == "2")
            return std::nullopt;
    }
    // The new password and its confirmation; both empty in an unknown mode.
    SecureString mima;
    SecureString confirmation;
    if (opMode_ == "1" || opMode_ == "3") {
        // Mode "1" has the new password in fields 0 and 1; mode "3" has the current one in field 0
        // and the new one in 1 and 2.
        const int first = opMode_ == "1" ? 0 : 1;
        mima = takeSecureText(*window_, kFields[first]);
        confirmation = takeSecureText(*window_, kFields[first + 1]);
    }
    // Also stops an unknown mode, so OK cannot succeed there.
    if (mima.empty())
        return std::string("密碼空白");
    if (mima.view() != confirmation.view())
        return std::string("密碼與密碼確認不同");
    return failedRule(mima);
}

std::optional<std::string> AccessPfxWindowController::failedRule(const SecureString& mima) const
{
    const std::size_t length = utf16Length(mima.view());
    const std::optional<int> minimum = lengthRule(mimaMinLen_);
    // The cast keeps the comparison signed. Both limits are inclusive: with a minimum of 6 and a
    // maximum of 8, lengths 6 and 8 pass while 5 and 9 fail.
    if (minimum && static_cast<long long>(length) < *minimum)
        return withNumber("密碼長度必需大於%d碼", *minimum);
    const std::optional<int> maximum = lengthRule(mimaMaxLen_);
    if (maximum && static_cast<long long>(length) > *maximum)
        return withNumber("密碼長度必需小於%d碼", *maximum);
    struct CharacterRule {
        const std::string& setting;
        bool (*wanted)(unsigned char);
        const char* message;
    };
    // Order decides which message is shown, as the loop stops at the first failure. With all four
    // set to "Y", "Abc1" passes the first three and gets the symbol message.
    const CharacterRule rules[] = {
        {mimaDigit_, isDigit, "憑證檔密碼必需包含數字"},
        {mimaUCAlph_, isUpper, "憑證檔密碼必需包含大寫英文字母"},
        {mimaLCAlph_, isLower, "憑證檔密碼必需包含小寫英文字母"},
        {mimaPunctuation_, isSymbol, "憑證檔密碼必需包含特殊符號"},
    };
    for (const CharacterRule& rule : rules)
        if (rule.setting == "Y" && !containsAny(mima.view(), rule.wanted))
            return std::string(rule.message);
    return std::nullopt;
}

// The setters and the results share these members, so the caller's starting values go too.
void AccessPfxWindowController::clearEntries()
{
    pfxFilePath_.clear();
    mima1_.clear();
    mima2_.clear();
    mima3_.clear();
}
