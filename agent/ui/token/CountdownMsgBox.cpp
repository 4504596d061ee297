/*
 * Runs a modal countdown that either the cancel button on the main thread or the poller in close()
 * can end. runModal starts the poller and the display timer and then blocks; the poller lowers
 * TTime_count_, while the timer just displays it. Both sides must win claimEnd() before they call
 * stopModal, so a late one cannot change the result. The poller is joined before the window is
 * hidden.
 */
#include "CountdownMsgBox.h"

#include <exception>

#include <SystemLog.h>
#include <ui/Toolkit.h>

#include "TokenWindowFrame.h"

namespace {

const std::string kMessage = "message";

std::string withSeconds(const std::string& format, int seconds)
{
    const std::string number = std::to_string(seconds);
    std::string text;
    for (std::size_t at = 0; at < format.size();) {
        // With 5 seconds "%d s, %d" becomes "5 s, 5". A lone "%" at the end is copied as it is,
        // since one character cannot match.
        if (format.compare(at, 2, "%d") == 0) {
            text += number;
            at += 2;
        } else {
            text += format[at++];
        }
    }
    return text;
}

std::string currentExceptionText()
{
    // Rethrows the exception being handled to learn its type, so this must run inside a catch
    // block; elsewhere the bare throw would end the program.
    try {
        throw;
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace

// Stops and joins the poller however the modal run ends, exceptions included.
class CountdownMsgBox::PollerScope {
public:
    explicit PollerScope(CountdownMsgBox& box) : box_(box)
    {
        box.banThread_ = std::thread([&box] { box.close(); });
    }
    ~PollerScope() { box_.stopPoller(); }
    PollerScope(const PollerScope&) = delete;
    PollerScope& operator=(const PollerScope&) = delete;

private:
    CountdownMsgBox& box_;
};

CountdownMsgBox::CountdownMsgBox(const char* initLog, PollClock& clock)
    : window_(ui::Toolkit::current().createWindow(tokenWindowFrame({500, 100}, Cancelled))), clock_(clock)
{
    systemLog(initLog);
}

CountdownMsgBox::~CountdownMsgBox() = default;

int CountdownMsgBox::runModal()
{
    window_->setTitle("澄川金庫「網路銀行交易重新插拔卡」安全提示(Secuity Warning)");
    prepare();
    ui::TextStyle red;
    red.color = ui::kRed;
    // The message keeps clear of the window's edges and of the cancel button
    // in the top right corner.
    window_->addLabel(kMessage, {12, 6, 400, 88}, messageText(), red);
    window_->addButton("cancelButton", {420, 75, 80, 25}, "取消", ui::TextStyle::ofSize(16),
                       [this] { CancelButtonClick(); });
    retCode_ = Cancelled;
    int code = Cancelled;
    {
        // Starts before the timer, so that the poller is joined even when startTimer throws.
        PollerScope poller(*this);
        timer_ = ui::Toolkit::current().startTimer(std::chrono::seconds(1), [this] { updateTime(); });
        code = window_->runModal();
    }
    window_->hide();
    retCode_ = code;
    return code;
}

void CountdownMsgBox::stopPoller()
{
    timer_.reset();
    // The flag must be set before wake(), or a sleeper would find it unset and sleep on. The stop
    // hook must come before join(), which would otherwise wait for a query in flight to end by
    // itself.
    stopping_ = true;
    clock_.wake();
    if (queryStop_)
        queryStop_();
    if (banThread_.joinable())
        banThread_.join();
}

void CountdownMsgBox::close()
{
    int outcome = TimedOut;
    // With 3 seconds and quick queries there are three rounds: the count drops to 2, 1 and 0
    // before each poll, so the last one can still answer Met at 0.
    while (TTime_count_ > 0 && !stopping_) {
        if (!clock_.sleepUntil(clock_.now() + std::chrono::seconds(1), stopping_))
            break;
        if (!infinite_)
            --TTime_count_;
        if (pollRound()) {
            outcome = Met;
            break;
        }
    }
    if (!stopping_ && claimEnd()) {
        retCode_ = outcome;
        window_->stopModal(outcome);
    }
}

void CountdownMsgBox::CancelButtonClick()
{
    stopping_ = true;
    clock_.wake();
    if (!claimEnd())
        return;
    TTime_count_ = -1;
    retCode_ = Cancelled;
    window_->stopModal(Cancelled);
}

void CountdownMsgBox::exit()
{
    window_->hide();
}

void CountdownMsgBox::updateTime()
{
    window_->setText(kMessage, messageText());
}

std::string CountdownMsgBox::messageText() const
{
    return withSeconds(Msg_, TTime_count_);
}

void CountdownMsgBox::logQueryFailure(const std::string& prefix)
{
    systemLog(prefix + currentExceptionText());
}
