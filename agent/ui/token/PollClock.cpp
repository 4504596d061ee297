/*
 * Sleeps on a condition variable, so that a stop can end a poller's sleep early.
 */
#include "PollClock.h"

#include <condition_variable>
#include <mutex>

namespace {

class SteadyPollClock : public PollClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }

    bool sleepUntil(TimePoint until, const std::atomic<bool>& stopping) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The flag is tested before blocking and after each wake-up: a stop set earlier returns at
        // once, and a wake meant for another box lets this one sleep on.
        wakeUp_.wait_until(lock, until, [&] { return stopping.load(); });
        return !stopping;
    }

    void wake() override
    {
        // Taking the lock orders the stop before a sleeper's next check.
        {
            std::lock_guard<std::mutex> lock(mutex_);
        }
        wakeUp_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable wakeUp_;
};

} // namespace

PollClock& PollClock::steady()
{
    static SteadyPollClock clock;
    return clock;
}
