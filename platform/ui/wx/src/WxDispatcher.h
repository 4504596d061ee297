#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include <platform/MainThread.h>

#include "ui/Timer.h"

namespace ui {

// platform/foundation's main-thread dispatcher on wx's event loop: posted work
// and repeating timers run in any wx loop, modal ones included.
class WxDispatcher : public platform::Dispatcher {
public:
    WxDispatcher();
    ~WxDispatcher() override;

    void post(std::function<void()> fn) override;
    platform::TimerId addRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> fn) override;
    void cancelTimer(platform::TimerId id) override;

private:
    class Entry;

    void onMain(std::function<void()> fn);

    std::atomic<platform::TimerId> nextId_{1};
    std::mutex mutex_;
    std::map<platform::TimerId, std::shared_ptr<Entry>> entries_; // under mutex_
    std::map<platform::TimerId, std::unique_ptr<Timer>> timers_;  // main thread only
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace ui
