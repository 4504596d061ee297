/*
 * Collects certificate rows, shows them in a three-column table and turns the row clicked into the
 * result of a modal run. Rows must be added before the run, because the table gets its data once,
 * as the window is built. Confirming and cancelling both store retcode_ and end the run with that
 * same value.
 */
#include "SelectCertDlg.h"

#include <MyAlert.h>
#include <SystemLog.h>
#include <ui/Toolkit.h>

#include "TokenWindowFrame.h"

SelectCertDlg::SelectCertDlg() : window_(ui::Toolkit::current().createWindow(tokenWindowFrame({500, 300}, kCancelled)))
{
    systemLog("NSWindow -init\n");
}

void SelectCertDlg::addData(const std::string& name, const std::string& serial, const std::string& date)
{
    dataArray_.push_back({{"key1", name}, {"key2", serial}, {"key3", date}});
}

int SelectCertDlg::runModal()
{
    myTableView_.emplace(*window_, "myTableView", ui::Rect{0, 50, 500, 250},
                         std::vector<DDTableView::Column>{
                             {"key1", "發給", 170}, {"key2", "憑證序號", 170}, {"key3", "有效到期日", 170}});
    myTableView_->initIndex();
    myTableView_->setDataSource(MyDataObject(dataArray_));
    window_->addButton("confirmButton", {130, 10, 100, 35}, "確定", ui::TextStyle::ofSize(17),
                       [this] { ConfirmButtonClick(); });
    window_->addButton("cancelButton", {270, 10, 100, 35}, "取消", ui::TextStyle::ofSize(17),
                       [this] { CancelButtonClick(); });
    retcode_ = window_->runModal();
    return retcode_;
}

void SelectCertDlg::ConfirmButtonClick()
{
    index_ = myTableView_->getIndex();
    // A negative index means no row was clicked: the alert is shown and the window stays open,
    // since stopModal is not reached. Row 0 is a valid choice.
    if (index_ < 0) {
        MyAlert alert;
        alert.setMyTitle("警告訊息");
        alert.setMyText("使用者未挑選憑證 !");
        alert.runModal();
        return;
    }
    retcode_ = static_cast<int>(index_);
    window_->stopModal(retcode_);
}

void SelectCertDlg::CancelButtonClick()
{
    retcode_ = kCancelled;
    window_->stopModal(kCancelled);
}
