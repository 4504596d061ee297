/*
 * Creates the window on construction, then adds the controls and blocks in runModal() until the
 * run ends. The confirm button's handler ends it.
 */
#include "AboutDlg.h"

#include <AgentVersion.h>
#include <SystemLog.h>
#include <ui/Toolkit.h>

#include "CommonFrame.h"

AboutDlg::AboutDlg() : window_(ui::Toolkit::current().createWindow(greyFrame("關於 安控中介軟體")))
{
    systemLog("AboutDlg -init\n");
}

int AboutDlg::runModal()
{
    const std::string text = std::string("安控中介軟體, ") + kAgentVersion + "\r\n" + "© OrvaneAgent 版權所有";
    window_->addLabel("aboutLabel", {20, 40, 200, 40}, text, ui::TextStyle::ofSize(13));
    window_->addButton("confirmButton", {150, 10, 80, 30}, "確定", ui::TextStyle::ofSize(17),
                       [this] { ConfirmButtonClick(); });
    // The code of the run is dropped, since there is nothing here to choose.
    window_->runModal();
    return 0;
}

void AboutDlg::ConfirmButtonClick()
{
    window_->stopModal(0);
    window_->hide();
}
