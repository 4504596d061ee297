/*
 * Edits one number in a modal window: a validator screens the edits, and confirming copies the
 * field's text into lineNum_, while cancelling leaves it alone. The handlers set retCode_, and
 * runModal() returns that instead of the code of the modal run.
 */
#include "SettingDlg.h"

#include <string>

#include <SystemLog.h>
#include <ui/Toolkit.h>

#include "CommonFrame.h"
#include "IntegerScan.h"

SettingDlg::SettingDlg() : window_(ui::Toolkit::current().createWindow(greyFrame("自訂選項")))
{
    systemLog("SETTINGDlg -init\n");
}

void SettingDlg::setLineNumber(int value)
{
    // Zero or a negative value leaves the previous number in place.
    if (value > 0)
        lineNum_ = value;
}

int SettingDlg::runModal()
{
    window_->addLabel("lineLabel", {10, 60, 90, 20}, "作業紀錄行數:", ui::TextStyle::ofSize(13));
    ui::FieldOptions field;
    // Starting from the stored number means that confirming without an edit keeps it.
    field.text = std::to_string(lineNum_);
    field.style.size = 13;
    window_->addTextField("editLinesField", {130, 60, 100, 20}, field);
    window_->setValidator("editLinesField",
                          [this](const std::string& text) { return formatter_.isPartialStringValid(text); });
    window_->onAction("editLinesField", [this] { lineFieldChanged(); });
    window_->addButton("okButton", {150, 10, 80, 30}, "確定", ui::TextStyle::ofSize(17), [this] { okButtonClick(); });
    window_->addButton("cancelButton", {30, 10, 80, 30}, "取消", ui::TextStyle::ofSize(17),
                       [this] { cancelButtonClick(); });
    window_->setFocus("editLinesField");
    window_->runModal();
    return retCode_;
}

void SettingDlg::okButtonClick()
{
    window_->stopModal(1);
    lineNum_ = intValue(window_->text("editLinesField"));
    retCode_ = 1;
}

void SettingDlg::cancelButtonClick()
{
    window_->stopModal(0);
    retCode_ = 0;
}

void SettingDlg::lineFieldChanged()
{
    systemLog("lineFieldChanged: stringValue = " + window_->text("editLinesField"));
    // The field's own action counts as OK, so it stores the number and ends the run with 1.
    okButtonClick();
}
