#pragma once
// Lines written against a budget of bytes that fills at a steady rate: once
// the budget runs dry, lines are left out, with one note saying so, until it
// has filled up again. Safe to share between threads.
#include <functional>
#include <mutex>
#include <string>

#include "RateBudget.h"

class BoundedLog {
public:
    using Writer = std::function<void(const std::string& line)>;

    BoundedLog(double mostBytes, double bytesPerSecond, Writer write);
    BoundedLog(const BoundedLog&) = delete;
    BoundedLog& operator=(const BoundedLog&) = delete;

    void write(const std::string& line, RateBudget::Clock::time_point now = RateBudget::Clock::now());

private:
    RateBudget budget_;
    Writer write_;
    std::mutex mutex_;
    bool leavingOut_ = false;
};
