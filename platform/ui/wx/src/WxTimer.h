#pragma once
#include <chrono>
#include <functional>

#include "ui/Timer.h"

namespace ui {

// A repeating wx timer; its callback may destroy it.
class WxTimer : public Timer {
public:
    WxTimer(std::chrono::milliseconds interval, std::function<void()> fn);
    ~WxTimer() override;

private:
    class Native;
    Native* native_;
};

} // namespace ui
