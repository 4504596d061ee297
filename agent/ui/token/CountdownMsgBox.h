#pragma once
// What the card and key countdown boxes share: a red message counting the
// seconds left, a cancel button, a one-second display timer, and a poller
// thread that asks, once a second, whether the user did what was asked.
//
// Results: Met (0) the poller saw the condition, Cancelled (1) the cancel
// button (also without a display), TimedOut (2) the seconds ran out.
//
// Calling order: the setters, then runModal once, then destroy the box.
//
// Threads: everything but the queries runs on the main thread. The poller
// calls the owner's queries (given to the concrete box) on a thread of its
// own while the main thread sits in the modal loop; it never touches the
// window's controls. When the modal loop ends, whichever way, runModal stops
// the display timer, tells the poller to stop (calling the owner's stop
// hook, which must make a query in flight, or started later, return soon)
// and joins it. So when runModal returns no poller runs and no query is in
// flight, and the owner may release what its queries use. A query that
// throws is written to the system log and counts as not met.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <ui/Timer.h>
#include <ui/Window.h>

#include "PollClock.h"

class CountdownMsgBox {
public:
    enum Result { Met = 0, Cancelled = 1, TimedOut = 2 };

    virtual ~CountdownMsgBox();
    CountdownMsgBox(const CountdownMsgBox&) = delete;
    CountdownMsgBox& operator=(const CountdownMsgBox&) = delete;

    // The message: each "%d" in it shows the seconds left.
    void setMsg(const std::string& format) { Msg_ = format; }
    // The seconds to wait; 0 or less ends the box at once as TimedOut.
    void setTime(int seconds) { TTime_count_ = seconds; }
    // Endless mode: the seconds are not counted down once a second.
    void setInfinite() { infinite_ = true; }

    // Shows the box and waits (once per box); answers the Result.
    int runModal();
    // Closes the window (the box's poller never runs again).
    void exit();

    // The display timer's action: shows the seconds left.
    void updateTime();
    void CancelButtonClick();

    int retCode() const { return retCode_; }

protected:
    CountdownMsgBox(const char* initLog, PollClock& clock);

    // On the main thread, before the poller starts.
    virtual void prepare() {}
    // One round of the poller, after its second of sleep: true when the
    // condition is met. On the poller thread.
    virtual bool pollRound() = 0;
    // The owner's stop hook, called on the main thread when the box ends.
    void setQueryStop(std::function<void()> stop) { queryStop_ = std::move(stop); }

    PollClock& clock() { return clock_; }
    // Takes seconds off the time left (a slow query uses them up).
    void wearDown(int seconds) { TTime_count_ -= seconds; }
    // Writes "prefix" and the exception being handled to the system log.
    static void logQueryFailure(const std::string& prefix);

private:
    class PollerScope;

    // The poller's body, on banThread.
    void close();
    void stopPoller();
    // The first of the poller and the cancel button to end the box sets the
    // result; the other changes nothing.
    bool claimEnd() { return !ended_.exchange(true); }
    std::string messageText() const;

    std::unique_ptr<ui::Window> window_;
    PollClock& clock_;
    std::string Msg_;
    std::atomic<int> TTime_count_{0};
    std::atomic<int> retCode_{Cancelled};
    std::atomic<bool> infinite_{false};
    std::atomic<bool> stopping_{false}; // banThread cancelled
    std::atomic<bool> ended_{false};
    std::function<void()> queryStop_;
    std::unique_ptr<ui::Timer> timer_;
    std::thread banThread_;
};
