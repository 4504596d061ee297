/*
 * Shows a stored title and text in a modal window; both are read when runModal() starts, so set
 * them before it.
 */
#include "MyAlert.h"

#include <SystemLog.h>
#include <ui/Toolkit.h>

#include "CommonFrame.h"

MyAlert::MyAlert() : window_(ui::Toolkit::current().createWindow(commonFrame()))
{
    systemLog("NSWindow -init\n");
}

int MyAlert::runModal()
{
    window_->addLabel("textLabel", {10, 60, 230, 20}, text_, ui::TextStyle::ofSize(13));
    window_->setTitle(title_);
    window_->addButton("confirmButton", {150, 10, 80, 30}, "確定", ui::TextStyle::ofSize(17),
                       [this] { ConfirmButtonClick(); });
    window_->runModal();
    // Hiding here, not in the button handler, also covers the close box.
    window_->hide();
    return 0;
}

void MyAlert::ConfirmButtonClick()
{
    window_->stopModal(0);
}
