#pragma once
// A budget that fills at a steady rate up to a ceiling (a token bucket):
// callers may spend the ceiling at once, and after that only as fast as it
// fills. Safe to share between threads.
#include <chrono>
#include <mutex>

class RateBudget {
public:
    using Clock = std::chrono::steady_clock;

    // Starts full.
    RateBudget(double ceiling, double perSecond);
    RateBudget(const RateBudget&) = delete;
    RateBudget& operator=(const RateBudget&) = delete;

    // Takes the amount when the budget holds it at `now`; false, taking
    // nothing, when it does not.
    [[nodiscard]] bool spend(double amount, Clock::time_point now = Clock::now());
    // True when the budget has filled up to its ceiling again at `now`.
    bool full(Clock::time_point now = Clock::now());

private:
    void fill(Clock::time_point now);

    const double ceiling_;
    const double perSecond_;
    double level_;
    Clock::time_point filledAt_;
    std::mutex mutex_;
};
