#pragma once
// A poll clock the test moves by hand. The poller sleeps until the test
// advances the clock past its wake-up time; the test can wait until the
// poller has gone back to sleep, so each round happens at a known moment.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "PollClock.h"

class ManualPollClock : public PollClock {
public:
    TimePoint now() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }

    bool sleepUntil(TimePoint until, const std::atomic<bool>& stopping) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++sleeps_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return stopping || now_ >= until; });
        return !stopping;
    }

    void wake() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        changed_.notify_all();
    }

    // Moves the clock on (also from inside a query, as a slow query would).
    void advance(std::chrono::seconds duration)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += duration;
        changed_.notify_all();
    }

    // Waits until the poller has started its count-th sleep.
    void waitForSleep(int count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return sleeps_ >= count; }))
            throw std::runtime_error("the poller did not go to sleep");
    }

    // One poller round: a second passes, the poller asks and sleeps again.
    void round()
    {
        int next = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            next = sleeps_ + 1;
        }
        advance(std::chrono::seconds(1));
        waitForSleep(next);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    TimePoint now_{};
    int sleeps_ = 0;
};
