#pragma once
// A text kept in the card service proxy's locker, with the time it was kept.
#include <chrono>
#include <mutex>
#include <string>

namespace zelaatm {

class __attribute__((visibility("default"))) LOCKER_INFO {
public:
    using Clock = std::chrono::system_clock;

    LOCKER_INFO();
    ~LOCKER_INFO();
    LOCKER_INFO(const LOCKER_INFO&) = delete;
    LOCKER_INFO& operator=(const LOCKER_INFO&) = delete;

    std::string tmpInfo() const;
    void setTmpInfo(const std::string& text);
    Clock::time_point lastAccessTime() const;
    void setLastAccessTime(Clock::time_point time);

private:
    mutable std::mutex mutex_;
    std::string tmpInfo_;
    Clock::time_point lastAccessTime_{};
};

} // namespace zelaatm
