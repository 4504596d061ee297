#include "platform/MainThread.h"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

namespace platform {
namespace {

std::atomic<Dispatcher*> installedDispatcher{nullptr};
// A default-constructed id means no thread has been marked.
std::atomic<std::thread::id> markedMainThread{};

bool isInitialThread()
{
    return ::gettid() == ::getpid();
}

void postAndWait(std::function<void()> fn)
{
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(fn));
    std::future<void> done = task->get_future();
    // The queued call holds the only reference: work dropped unrun destroys
    // the task, which ends the wait with a broken promise.
    mainDispatcher().post([task = std::move(task)] { (*task)(); });
    done.get();
}

} // namespace

Dispatcher& mainDispatcher()
{
    Dispatcher* installed = installedDispatcher.load();
    return installed ? *installed : RunLoop::shared();
}

void setMainDispatcher(Dispatcher* dispatcher)
{
    installedDispatcher.store(dispatcher);
}

void markMainThread()
{
    markedMainThread.store(std::this_thread::get_id());
}

bool isMainThread()
{
    const std::thread::id marked = markedMainThread.load();
    if (marked == std::thread::id())
        return isInitialThread();
    return marked == std::this_thread::get_id();
}

void performOnMainThread(std::function<void()> fn, bool waitUntilDone)
{
    if (isMainThread())
        fn();
    else if (waitUntilDone)
        postAndWait(std::move(fn));
    else
        mainDispatcher().post(std::move(fn));
}

RepeatingTimer::RepeatingTimer(std::chrono::milliseconds interval, std::function<void()> fn)
    : dispatcher_(&mainDispatcher()), id_(dispatcher_->addRepeatingTimer(interval, std::move(fn)))
{
}

RepeatingTimer::~RepeatingTimer()
{
    dispatcher_->cancelTimer(id_);
}

} // namespace platform
