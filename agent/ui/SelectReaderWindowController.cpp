/*
 * Runs a modal choice of reader: runModal() fills the window from items_, and the button handlers
 * end the run with the code it returns. The list control reports only an index, so offered_ keeps
 * the names in the order shown to turn that index back into a name.
 */
#include "SelectReaderWindowController.h"

#include <ui/Toolkit.h>
#include <ui/Window.h>
#include <ui/WindowSpec.h>

namespace {

ui::WindowSpec windowSpec()
{
    ui::WindowSpec spec;
    spec.title = "選擇讀卡機";
    spec.content = {320, 130};
    spec.closable = false;
    spec.cancelCode = SelectReaderWindowController::kCancel;
    spec.floating = true;
    spec.placement = ui::WindowSpec::Placement::Centred;
    return spec;
}

} // namespace

SelectReaderWindowController::SelectReaderWindowController()
    : window_(ui::Toolkit::current().createWindow(windowSpec()))
{
}

SelectReaderWindowController::~SelectReaderWindowController() = default;

void SelectReaderWindowController::windowDidLoad()
{
    // Dropping empty names shifts positions: from "A", "", "B" the list offers A and B, so index 1
    // means B.
    offered_.clear();
    for (const std::string& item : items_)
        if (!item.empty())
            offered_.push_back(item);
    window_->addLabel("readerLabel", {20, 85, 280, 25}, "請選擇讀卡機：", ui::TextStyle::ofSize(14));
    window_->addComboBox("readerList", {20, 55, 280, 30}, offered_, [](int) {});
    window_->addButton("okBtn", {130, 12, 80, 28}, "確定", ui::TextStyle::ofSize(14), [this] { btnOkOnclick(); });
    window_->addButton("cancelBtn", {220, 12, 80, 28}, "取消", ui::TextStyle::ofSize(14),
                       [this] { btnCancelOnclick(); });
}

// The window hides once its modal run has ended, whichever button ended it.
int SelectReaderWindowController::runModal()
{
    windowDidLoad();
    const int code = window_->runModal();
    window_->hide();
    return code;
}

void SelectReaderWindowController::btnOkOnclick()
{
    const int index = window_->selectedIndex("readerList");
    // The index counts within offered_, not items_. Without a valid index the choice is cleared
    // but the run still ends with kOk, so callers must test selectReader() even then.
    if (index >= 0 && static_cast<std::size_t>(index) < offered_.size())
        selectReader_ = offered_[static_cast<std::size_t>(index)];
    else
        selectReader_.reset();
    window_->stopModal(kOk);
}

void SelectReaderWindowController::btnCancelOnclick()
{
    window_->stopModal(kCancel);
}
