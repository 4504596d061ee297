/*
 * Asks for the card PIN in a modal window and keeps it as a SecureString. runModal builds the
 * controls, blocks until a button callback stops the loop, then hides the window and wipes the
 * field. The callbacks run inside that loop, so ConfirmButtonClick has to take the PIN there,
 * before the wipe empties the control.
 */
#include "CInputPINDlg.h"

#include <platform/Locale.h>
#include <ui/Toolkit.h>

#include "SecureField.h"
#include "TokenWindowFrame.h"

namespace {

const std::string kPinField = "mima_input";

// zh-Hant-TW and zh-Hans both count; yue-Hant-HK does not.
bool firstLanguageIsChinese()
{
    const std::string first = platform::preferredLanguages().front();
    // Keeps the part before the first hyphen: "zh-Hant-TW" gives "zh", "yue-Hant-HK" gives "yue",
    // and a bare "zh" has no hyphen and stays whole.
    return first.substr(0, first.find('-')) == "zh";
}

struct Texts {
    const char* title;
    const char* label;
    const char* confirm;
    const char* cancel;
};

constexpr Texts kChinese{"輸入密碼", "輸入IC卡密碼：", "確定", "取消"};
constexpr Texts kEnglish{"IC Card Login", "Enter IC Card Pin Code：", "OK", "Cancel"};

} // namespace

CInputPINDlg::CInputPINDlg()
    : window_(ui::Toolkit::current().createWindow(tokenWindowFrame({320, 120}, Cancelled, false)))
{
}

int CInputPINDlg::runModal()
{
    buildContents(firstLanguageIsChinese());
    retcode_ = window_->runModal();
    window_->hide();
    wipeField(*window_, kPinField);
    // The code returned by the modal loop decides, so an ending by neither button also drops the
    // PIN.
    if (retcode_ != Confirmed)
        pinCode_.clear();
    return retcode_;
}

void CInputPINDlg::buildContents(bool isZh)
{
    const Texts& texts = isZh ? kChinese : kEnglish;
    window_->setTitle(texts.title);
    ui::FieldOptions field;
    field.style.size = 12;
    window_->addSecureField(kPinField, {170, 70, 130, 30}, field);
    window_->addLabel("pinLabel", {5, 67, 162, 30}, texts.label, ui::TextStyle::ofSize(12, ui::Alignment::Right));
    window_->addButton("confirm", {50, 20, 100, 35}, texts.confirm, ui::TextStyle::ofSize(12),
                       [this] { ConfirmButtonClick(); });
    window_->addButton("cancelButton", {170, 20, 100, 35}, texts.cancel, ui::TextStyle::ofSize(12),
                       [this] { CancelButtonClick(); });
    window_->setFocus(kPinField);
}

void CInputPINDlg::ConfirmButtonClick()
{
    pinCode_ = takeSecureText(*window_, kPinField);
    retcode_ = Confirmed;
    window_->stopModal(Confirmed);
}

void CInputPINDlg::CancelButtonClick()
{
    retcode_ = Cancelled;
    window_->stopModal(Cancelled);
}
