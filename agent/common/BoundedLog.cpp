#include "BoundedLog.h"

#include <utility>

namespace {

const char* const kLeftOutNote = "Further lines are left out of the system log until its budget fills again";

} // namespace

BoundedLog::BoundedLog(double mostBytes, double bytesPerSecond, Writer write)
    : budget_(mostBytes, bytesPerSecond), write_(std::move(write))
{
}

void BoundedLog::write(const std::string& line, RateBudget::Clock::time_point now)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    // Once left out, lines come back only with a full budget, so that a
    // flood gets one note per time the budget ran dry.
    const bool wasLeavingOut = leavingOut_;
    if (leavingOut_ && !budget_.full(now))
        return;
    leavingOut_ = !budget_.spend(static_cast<double>(line.size()), now);
    if (!leavingOut_)
        write_(line);
    else if (!wasLeavingOut)
        write_(kLeftOutNote);
}
