/*
 * Keeps a level that is brought up to date only when someone asks, so no timer is needed.
 */
#include "RateBudget.h"

#include <algorithm>

RateBudget::RateBudget(double ceiling, double perSecond)
    : ceiling_(ceiling), perSecond_(perSecond), level_(ceiling), filledAt_(Clock::now())
{
}

bool RateBudget::spend(double amount, Clock::time_point now)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    fill(now);
    // An amount above the ceiling is refused even by a full budget.
    if (level_ < amount)
        return false;
    level_ -= amount;
    return true;
}

bool RateBudget::full(Clock::time_point now)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    fill(now);
    return level_ >= ceiling_;
}

// A clock read before the last one (another thread's) adds nothing.
void RateBudget::fill(Clock::time_point now)
{
    // Callers hold mutex_. With 30 left and 10 per second, two seconds bring 50.
    if (now <= filledAt_)
        return;
    const std::chrono::duration<double> elapsed = now - filledAt_;
    level_ = std::min(ceiling_, level_ + elapsed.count() * perSecond_);
    filledAt_ = now;
}
