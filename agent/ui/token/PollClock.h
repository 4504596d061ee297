#pragma once
// The countdown pollers' sense of time: one-second sleeps that a stop cuts
// short, and the monotonic clock that times a query. Boxes use the system's
// steady clock unless given another (tests move theirs by hand).
#include <atomic>
#include <chrono>

class PollClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~PollClock() = default;

    virtual TimePoint now() const = 0;
    // Blocks until now() reaches until, or until wake() finds stopping set.
    // Answers false when it ended because of stopping.
    virtual bool sleepUntil(TimePoint until, const std::atomic<bool>& stopping) = 0;
    // Makes every sleeper look at its stopping flag again; any thread.
    virtual void wake() = 0;

    // The system's steady clock, shared by every box.
    static PollClock& steady();
};
