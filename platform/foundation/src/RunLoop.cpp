#include "platform/MainThread.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using Lock = std::unique_lock<std::mutex>;

// Releases a held lock for the lifetime of the object, so that work and timer
// calls run unlocked and the lock is taken back even when they throw.
class Unlocked {
public:
    explicit Unlocked(Lock& lock) : lock_(lock) { lock_.unlock(); }
    ~Unlocked() { lock_.lock(); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    Lock& lock_;
};

// Runs fn with the lock released. fn is destroyed before the lock is taken
// back, as the destructors of what it holds may post to the loop.
void runUnlocked(Lock& lock, std::function<void()>&& fn)
{
    Unlocked unlocked(lock);
    std::function<void()> held = std::move(fn);
    held();
}

struct Timer {
    std::chrono::milliseconds interval;
    Clock::time_point due;
    // Shared so that a call in progress survives the timer's cancellation.
    std::shared_ptr<std::function<void()>> fn;
};

} // namespace

struct RunLoop::State {
    std::mutex mutex;
    std::condition_variable wake;      // work queued, timers changed, stop
    std::condition_variable timerDone; // a timer call returned
    std::deque<std::function<void()>> queue;
    std::map<TimerId, Timer> timers;
    TimerId nextTimerId = 1;
    bool stopRequested = false;
    std::thread::id loopThread;
    std::vector<TimerId> runningTimers; // nested loops may stack calls

    // Marks one timer call as running for as long as it lasts (under the lock).
    class TimerCall {
    public:
        TimerCall(State& state, TimerId id) : state_(state), id_(id) { state_.runningTimers.push_back(id_); }
        ~TimerCall()
        {
            auto& running = state_.runningTimers;
            running.erase(std::find(running.begin(), running.end(), id_));
            state_.timerDone.notify_all();
        }
        TimerCall(const TimerCall&) = delete;
        TimerCall& operator=(const TimerCall&) = delete;

    private:
        State& state_;
        TimerId id_;
    };

    Clock::time_point nextDue() const
    {
        Clock::time_point next = Clock::time_point::max();
        for (const auto& entry : timers)
            next = std::min(next, entry.second.due);
        return next;
    }

    bool hasReadyWork() const { return !queue.empty() || nextDue() <= Clock::now(); }

    bool isRunning(TimerId id) const
    {
        return std::find(runningTimers.begin(), runningTimers.end(), id) != runningTimers.end();
    }

    // Waits until work is ready, the deadline passes or (if asked) stop().
    void waitForWork(Lock& lock, Clock::time_point deadline, bool endOnStop)
    {
        while (!(endOnStop && stopRequested) && !hasReadyWork()) {
            const Clock::time_point until = std::min(deadline, nextDue());
            if (until == Clock::time_point::max())
                wake.wait(lock);
            else if (wake.wait_until(lock, until) == std::cv_status::timeout && until == deadline)
                return;
        }
    }

    // Runs the work queued so far, then the timers that are due.
    void runReady(Lock& lock)
    {
        loopThread = std::this_thread::get_id();
        for (std::size_t count = queue.size(); count > 0 && !queue.empty(); --count) {
            std::function<void()> work = std::move(queue.front());
            queue.pop_front();
            runUnlocked(lock, std::move(work));
        }
        fireDueTimers(lock);
    }

    void fireDueTimers(Lock& lock)
    {
        const Clock::time_point now = Clock::now();
        std::vector<TimerId> due;
        for (const auto& entry : timers)
            if (entry.second.due <= now)
                due.push_back(entry.first);
        for (TimerId id : due) {
            auto found = timers.find(id); // an earlier call may have cancelled it
            if (found != timers.end())
                fire(lock, id, found->second, now);
        }
    }

    void fire(Lock& lock, TimerId id, Timer& timer, Clock::time_point now)
    {
        // Keep to the timer's schedule, skipping the ticks that were missed.
        timer.due += timer.interval;
        if (timer.due <= now)
            timer.due = now + timer.interval;
        TimerCall call(*this, id);
        runUnlocked(lock, [fn = timer.fn] { (*fn)(); });
    }
};

RunLoop::RunLoop() : state_(std::make_unique<State>()) {}

RunLoop::~RunLoop() = default;

RunLoop& RunLoop::shared()
{
    static RunLoop* const loop = new RunLoop;
    return *loop;
}

void RunLoop::post(std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->queue.push_back(std::move(fn));
    state_->wake.notify_all();
}

TimerId RunLoop::addRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> fn)
{
    // A timer of no length would keep the loop busy.
    interval = std::max(interval, std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> lock(state_->mutex);
    const TimerId id = state_->nextTimerId++;
    state_->timers[id] =
        Timer{interval, Clock::now() + interval, std::make_shared<std::function<void()>>(std::move(fn))};
    state_->wake.notify_all();
    return id;
}

void RunLoop::cancelTimer(TimerId id)
{
    // Declared before the lock, so that fn is let go unlocked (see runUnlocked).
    std::shared_ptr<std::function<void()>> released;
    Lock lock(state_->mutex);
    if (auto found = state_->timers.find(id); found != state_->timers.end()) {
        released = std::move(found->second.fn);
        state_->timers.erase(found);
    }
    state_->wake.notify_all();
    // On the loop's own thread a running call is the caller itself or below it.
    if (std::this_thread::get_id() == state_->loopThread)
        return;
    state_->timerDone.wait(lock, [&] { return !state_->isRunning(id); });
}

void RunLoop::run()
{
    markMainThread();
    Lock lock(state_->mutex);
    while (!state_->stopRequested) {
        state_->waitForWork(lock, Clock::time_point::max(), true);
        if (!state_->stopRequested)
            state_->runReady(lock);
    }
    state_->stopRequested = false;
}

void RunLoop::runFor(std::chrono::milliseconds wait)
{
    markMainThread();
    Lock lock(state_->mutex);
    state_->waitForWork(lock, Clock::now() + wait, false);
    state_->runReady(lock);
}

void RunLoop::stop()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopRequested = true;
    state_->wake.notify_all();
}

} // namespace platform
