/*
 * Lets the user pick one card reader in a modal window. parseItems must run first, because
 * runModal hands the parsed items to the combo box. The button handlers record the outcome and
 * stop the modal loop, which lets runModal return. The raw text kept by setPszReaderList does not
 * feed the window.
 */
#include "CSelectReader.h"

#include <syslog.h>

#include <orvane/ProgramFolder.h>
#include <ui/Toolkit.h>
#include <ui/Window.h>

#include "FrameworkWindow.h"

namespace zelaatm {

CSelectReader::CSelectReader()
{
    syslog(LOG_NOTICE, "%s", "NSWindow -init");
    window_ = ui::Toolkit::current().createWindow(frameworkWindowSpec({300, 150}, CSelectReader::Cancelled));
}

CSelectReader::~CSelectReader() = default;

void CSelectReader::parseItems(const std::string& text)
{
    items_.clear();
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        items_.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

int CSelectReader::runModal()
{
    // Confirming without touching the list picks item 0, and a negative index from the box leaves
    // the last choice standing.
    indextmp = 0;
    window_->addComboBox("combo", {25, 60, 250, 30}, items_, [this](int index) {
        if (index >= 0)
            indextmp = static_cast<std::size_t>(index);
    });
    window_->addButton("pushButton", {120, 10, 70, 25}, "確定[Q]", ui::TextStyle::ofSize(17),
                       [this] { PushButtonClick(); });
    // With nothing to choose there is nothing to confirm.
    window_->setEnabled("pushButton", !items_.empty());
    window_->addButton("cancelButton", {200, 10, 70, 25}, "取消[C]", ui::TextStyle::ofSize(17),
                       [this] { CancelButtonClick(); });
    window_->addImage("icon", {85, 95, 30, 30}, orvane::programFolder() + "/icon1.png");
    window_->addLabel("readerLabel", {25, 90, 70, 30}, "讀卡機", ui::TextStyle::ofSize(17));
    retcode_ = window_->runModal();
    window_->hide();
    return retcode_;
}

void CSelectReader::PushButtonClick()
{
    // An index past the list, as with no items, records nothing and keeps the window open.
    if (indextmp >= items_.size())
        return;
    m_pszReader = items_[indextmp];
    retcode_ = Chosen;
    window_->stopModal(Chosen);
}

void CSelectReader::CancelButtonClick()
{
    retcode_ = Cancelled;
    window_->stopModal(Cancelled);
}

} // namespace zelaatm
