/*
 * Runs a modal window whose one-second timer drives both the countdown and a small state machine
 * over the card reader. The text setters have to be called before runModal, which builds the
 * fields from those texts once. Each tick runs updateTime, which follows the card from present to
 * absent to present and then enables the confirm button. Both buttons and the timeout finish
 * through end, which stops the modal loop with the result code.
 */
#include "TradeCheckDlg.h"

#include <ui/Toolkit.h>

#include "FrameworkWindow.h"
#include "ICCardCheck.h"

namespace zelaatm {
namespace {

constexpr int kCardPresent = 3;
constexpr int kCardAbsent = 2;

const std::string& orDefault(const std::string& text, const std::string& fallback)
{
    return text.empty() ? fallback : text;
}

ui::TextStyle styleOf(double size, bool red = false)
{
    ui::TextStyle style = ui::TextStyle::ofSize(size);
    if (red)
        style.color = ui::kRed;
    return style;
}

} // namespace

TradeCheckDlg::TradeCheckDlg()
    : window_(ui::Toolkit::current().createWindow(frameworkWindowSpec({420, 350}, Cancelled)))
{
}

TradeCheckDlg::~TradeCheckDlg()
{
    timer_.reset();
}

void TradeCheckDlg::setReader(const std::string& reader)
{
    ::setReader(reader.c_str());
}

int TradeCheckDlg::runModal()
{
    // The result is not needed here: without a context each check yields an error code, neither 2
    // nor 3, so the confirm button stays disabled and the window ends by cancelling or timeout.
    initcard();
    buildContents();
    timer_ = ui::Toolkit::current().startTimer(std::chrono::seconds(1), [this] { updateTime(); });
    retcode_ = window_->runModal();
    // The timer goes first, since its tick uses the window and the card context that the next
    // lines give up.
    timer_.reset();
    window_->hide();
    releaseCardCheck();
    return retcode_;
}

void TradeCheckDlg::buildContents()
{
    // A label shows its text at its top and a value field in its middle: each
    // row's label starts lower, so that label and value read as one line.
    constexpr int kRowHeight = 40;
    constexpr int kLabelHeight = 28;
    auto row = [this](const std::string& labelId, const std::string& label, const std::string& valueId, int y,
                      const std::string& text) {
        window_->addLabel(labelId, {15, y, 140, kLabelHeight}, label, styleOf(16));
        ui::FieldOptions options;
        options.text = text;
        options.style = styleOf(16);
        options.editable = false;
        options.bordered = false;
        window_->addTextField(valueId, {150, y, 260, kRowHeight}, options);
    };
    window_->addLabel("heading", {15, 295, 170, 40}, "請確認您的交易資料", styleOf(18));
    // Texts 1 and 2 are shown even when empty; only the labels and fields 3 and 4 have a fallback.
    row("static1", orDefault(static1_, "身分證字號/統編 :"), "ID_input", 260, edit1_);
    row("static2", orDefault(static2_, "交    易    帳    號  :"), "account_input", 225, edit2_);
    row("static3", orDefault(static3_, "事    業    單    位  :"), "unitId_input", 190, orDefault(edit3_, "澤拉公司"));
    row("static4", orDefault(static4_, "約    定    項    目  :"), "promise_input", 155,
        orDefault(edit4_, "帳戶扣款授權"));
    window_->addLabel("line1", {65, 120, 200, 40}, "若您要進行交易，", styleOf(18));
    window_->addLabel("within", {65, 95, 200, 40}, "請於", styleOf(18));
    window_->addLabel("time_input", {103, 95, 200, 40}, std::to_string(kSeconds) + "秒", styleOf(18, true));
    window_->addLabel("inside", {144, 95, 200, 40}, "內", styleOf(18));
    window_->addLabel("pullOut", {161, 95, 200, 40}, "拔出晶片卡", styleOf(18, true));
    window_->addLabel("then", {251, 95, 40, 40}, "再", styleOf(18));
    window_->addLabel("insert", {271, 95, 100, 40}, "重新插入，", styleOf(18, true));
    window_->addLabel("line3", {65, 70, 200, 40}, "並按下「確定」鍵。", styleOf(18));
    window_->addButton("confirm", {65, 20, 120, 40}, "確定", styleOf(20), [this] { ConfirmButtonClick(); });
    window_->setEnabled("confirm", false);
    window_->addButton("cancel", {235, 20, 120, 40}, "取消", styleOf(20), [this] { CancelButtonClick(); });
}

void TradeCheckDlg::updateTime()
{
    if (ended_)
        return;
    // Counts before checking: from 30 the first tick shows 29, and the thirtieth reaches 0 and
    // times out.
    --Count;
    if (m_iCount == 2)
        window_->setEnabled("confirm", true);
    // The two checks are chained, not exclusive: if the card is back by the second query, one tick
    // takes both steps. An error code matches neither state and leaves the step as it is.
    if (m_iCount == 0 && status == kCardPresent && ZELA_ICCardInsertCheck() == kCardAbsent) {
        status = kCardAbsent;
        ++m_iCount;
    }
    if (m_iCount == 1 && status == kCardAbsent && ZELA_ICCardInsertCheck() == kCardPresent) {
        status = kCardPresent;
        ++m_iCount;
        window_->setEnabled("confirm", true);
    }
    window_->setText("time_input", std::to_string(Count) + "秒");
    if (Count <= 0)
        end(TimedOut);
}

void TradeCheckDlg::ConfirmButtonClick()
{
    end(Confirmed);
}

void TradeCheckDlg::CancelButtonClick()
{
    end(Cancelled);
}

void TradeCheckDlg::end(int code)
{
    // The timer stops counting here; it is released once the modal loop has
    // ended (not from inside its own tick).
    ended_ = true;
    retcode_ = code;
    window_->stopModal(code);
}

} // namespace zelaatm
