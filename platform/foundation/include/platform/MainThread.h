#pragma once
// The main-thread dispatcher. The agent's main loop (the plain RunLoop, or the
// window layer's event loop once it installs itself) runs work handed over by
// other threads and fires repeating timers.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

using TimerId = std::uint64_t;

class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    // Queues fn to run on the main thread; never runs it inline.
    virtual void post(std::function<void()> fn) = 0;
    virtual TimerId addRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> fn) = 0;
    virtual void cancelTimer(TimerId id) = 0;
};

// The dispatcher in use. Until another is installed, the plain RunLoop.
Dispatcher& mainDispatcher();
void setMainDispatcher(Dispatcher* dispatcher); // nullptr restores the RunLoop

// Marks the calling thread as the main thread (done by the loop that runs).
void markMainThread();
bool isMainThread();

// Runs fn on the main thread. Called from the main thread it runs at once;
// otherwise, with waitUntilDone, the caller blocks until fn has returned.
void performOnMainThread(std::function<void()> fn, bool waitUntilDone);

// A plain event loop for a process without windows.
class RunLoop : public Dispatcher {
public:
    RunLoop();
    ~RunLoop() override;
    static RunLoop& shared();

    void post(std::function<void()> fn) override;
    TimerId addRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> fn) override;
    void cancelTimer(TimerId id) override;

    // Runs on the calling thread (marked as main) until stop().
    void run();
    // Runs what is queued or due now, waiting at most `wait` for work; for tests.
    void runFor(std::chrono::milliseconds wait);
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A repeating timer on the main dispatcher, cancelled when destroyed.
class RepeatingTimer {
public:
    RepeatingTimer(std::chrono::milliseconds interval, std::function<void()> fn);
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

private:
    TimerId id_;
};

} // namespace platform
