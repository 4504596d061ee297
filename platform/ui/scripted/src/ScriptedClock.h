#pragma once
// The fake clock of the scripted toolkit and the timers that run on it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "ui/Timer.h"

namespace ui {

class ScriptedClock {
public:
    std::unique_ptr<Timer> startTimer(std::chrono::milliseconds interval, std::function<void()> fn);
    // Fires, in time order, every timer due up to now + duration.
    void advance(std::chrono::milliseconds duration);

private:
    struct Entry {
        std::chrono::milliseconds interval;
        std::chrono::milliseconds due;
        std::function<void()> fn;
    };
    class Handle;

    bool fireNextDue(std::chrono::milliseconds until);

    std::chrono::milliseconds now_{0};
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, Entry> timers_;
};

} // namespace ui
