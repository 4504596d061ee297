#include "WxDispatcher.h"

#include <wx/app.h>
#include <wx/thread.h>

#include "WxTimer.h"

namespace ui {

// A timer's callback and its cancellation: once cancel() returns the callback
// does not start again, and a cancel from another thread waits for a running
// call to end.
class WxDispatcher::Entry {
public:
    explicit Entry(std::function<void()> fn) : fn_(std::move(fn)) {}

    void fire()
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!cancelled_)
            fn_();
    }
    void cancel()
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        cancelled_ = true;
    }

private:
    std::recursive_mutex mutex_;
    std::function<void()> fn_;
    bool cancelled_ = false;
};

WxDispatcher::WxDispatcher() = default;

WxDispatcher::~WxDispatcher() = default;

void WxDispatcher::post(std::function<void()> fn)
{
    wxTheApp->CallAfter(std::move(fn));
}

platform::TimerId WxDispatcher::addRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> fn)
{
    const platform::TimerId id = nextId_++;
    auto entry = std::make_shared<Entry>(std::move(fn));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_[id] = entry;
    }
    onMain(
        [this, id, interval, entry] { timers_[id] = std::make_unique<WxTimer>(interval, [entry] { entry->fire(); }); });
    return id;
}

void WxDispatcher::cancelTimer(platform::TimerId id)
{
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end())
            return;
        entry = std::move(it->second);
        entries_.erase(it);
    }
    entry->cancel();
    onMain([this, id] { timers_.erase(id); });
}

// Timers are made and stopped on the main thread; from another thread the
// step is posted (and dropped if the dispatcher is gone by then).
void WxDispatcher::onMain(std::function<void()> fn)
{
    if (wxThread::IsMain()) {
        fn();
        return;
    }
    std::weak_ptr<int> alive = alive_;
    wxTheApp->CallAfter([alive, fn = std::move(fn)] {
        if (!alive.expired())
            fn();
    });
}

} // namespace ui
