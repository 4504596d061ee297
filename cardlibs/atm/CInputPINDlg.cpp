#include "CInputPINDlg.h"

#include <ui/Toolkit.h>

#include "FrameworkWindow.h"

namespace zelaatm {
namespace {

// The masked field; a window of this kind runs one at a time.
const char* const pass_input = "pass_input";

} // namespace

CInputPINDlg::CInputPINDlg() : window_(ui::Toolkit::current().createWindow(frameworkWindowSpec({320, 120}, Cancelled)))
{
}

CInputPINDlg::~CInputPINDlg() = default;

int CInputPINDlg::runModal()
{
    buildContents();
    retcode_ = window_->runModal();
    window_->hide();
    wipeField();
    return retcode_;
}

void CInputPINDlg::buildContents()
{
    ui::FieldOptions field;
    field.style.size = 12;
    window_->addSecureField(pass_input, {170, 70, 130, 30}, field);
    window_->addLabel("pinLabel", {5, 67, 158, 30},
                      "請輸入晶片金融卡片密碼 :", ui::TextStyle::ofSize(12, ui::Alignment::Right));
    // Neither button is a default button: Return in the field confirms nothing.
    window_->addButton("confirm", {50, 20, 100, 35}, "確定", ui::TextStyle::ofSize(12),
                       [this] { ConfirmButtonClick(); });
    window_->addButton("cancelButton", {170, 20, 100, 35}, "取消", ui::TextStyle::ofSize(12),
                       [this] { CancelButtonClick(); });
    window_->setFocus(pass_input);
}

void CInputPINDlg::ConfirmButtonClick()
{
    std::string typed = window_->text(pass_input);
    pinCode.emplace(typed);
    orvane::wipe(typed);
    retcode_ = Confirmed;
    window_->stopModal(Confirmed);
}

void CInputPINDlg::CancelButtonClick()
{
    retcode_ = Cancelled;
    window_->stopModal(Cancelled);
}

void CInputPINDlg::wipeField()
{
    // A text of the same length is written over the kept one first.
    window_->setText(pass_input, std::string(window_->control(pass_input).text.size(), '\0'));
    window_->setText(pass_input, std::string());
}

} // namespace zelaatm
