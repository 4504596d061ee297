/*
 * Keeps timers in a map and fires them on a simulated time that moves only in advance().
 * startTimer() hands out a Handle whose destruction erases the entry, so a timer lives as long as
 * its handle.
 */
#include "ScriptedClock.h"

#include <algorithm>

namespace ui {

class ScriptedClock::Handle : public Timer {
public:
    Handle(ScriptedClock& clock, std::uint64_t id) : clock_(clock), id_(id) {}
    ~Handle() override { clock_.timers_.erase(id_); }

private:
    ScriptedClock& clock_;
    std::uint64_t id_;
};

std::unique_ptr<Timer> ScriptedClock::startTimer(std::chrono::milliseconds interval, std::function<void()> fn)
{
    // A zero interval would stay due at the same instant and keep advance() looping forever.
    interval = std::max(interval, std::chrono::milliseconds(1));
    const std::uint64_t id = nextId_++;
    timers_[id] = Entry{interval, now_ + interval, std::move(fn)};
    return std::make_unique<Handle>(*this, id);
}

void ScriptedClock::advance(std::chrono::milliseconds duration)
{
    const auto until = now_ + duration;
    // With a 10 ms timer started at 0, advance(25) fires at 10 and 20, then leaves now_ at 25 and
    // the next firing due at 30.
    while (fireNextDue(until)) {
    }
    now_ = until;
}

bool ScriptedClock::fireNextDue(std::chrono::milliseconds until)
{
    auto next = std::min_element(timers_.begin(), timers_.end(),
                                 [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
    if (next == timers_.end() || next->second.due > until)
        return false;
    Entry& entry = next->second;
    // Time and the next due date move before the callback, so a timer it starts counts from this
    // firing, and entry isn't touched once the callback may have erased it.
    now_ = entry.due;
    entry.due += entry.interval;
    auto fn = entry.fn; // the callback may stop its own timer
    fn();
    return true;
}

} // namespace ui
