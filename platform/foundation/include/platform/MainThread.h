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
    // Calls fn on the main thread every interval, the first time one interval
    // from now.
    virtual TimerId addRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> fn) = 0;
    // Once this returns, the timer's fn does not start again.
    virtual void cancelTimer(TimerId id) = 0;
};

// The dispatcher in use. Until another is installed, the plain RunLoop.
// An installed dispatcher must outlive every use of it.
Dispatcher& mainDispatcher();
void setMainDispatcher(Dispatcher* dispatcher); // nullptr restores the RunLoop

// Marks the calling thread as the main thread (done by the loop that runs).
// Until a thread is marked, the process's initial thread is the main thread.
void markMainThread();
bool isMainThread();

// Runs fn on the main thread. Called from the main thread it runs at once;
// otherwise it is posted to mainDispatcher() and, with waitUntilDone, the
// caller blocks until fn has returned. Nothing times out: a waiting caller
// blocks until a main loop runs the work. An exception thrown by fn reaches
// the waiting caller; work that the dispatcher drops unrun (a RunLoop
// destroyed with work queued) ends the wait with std::future_error.
void performOnMainThread(std::function<void()> fn, bool waitUntilDone);

// A plain event loop for a process without windows. Work and timers run on
// the thread in run() or runFor(), one at a time, in the order queued; an
// exception thrown by them leaves the loop through run() or runFor().
// Cancelling a timer from another thread while its fn runs waits for that
// call to end.
class RunLoop : public Dispatcher {
public:
    RunLoop();
    ~RunLoop() override; // drops queued work unrun
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;
    // The process's loop; never destroyed, so threads may still post at exit.
    static RunLoop& shared();

    void post(std::function<void()> fn) override;
    TimerId addRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> fn) override;
    void cancelTimer(TimerId id) override;

    // Runs on the calling thread (marked as main) until stop().
    void run();
    // Runs what is queued or due now, waiting at most `wait` for work; for tests.
    // Marks the calling thread as main too.
    void runFor(std::chrono::milliseconds wait);
    // Ends run() once the work in hand returns; a stop() before run() makes
    // the next run() return at once.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A repeating timer on the main dispatcher, cancelled when destroyed (on the
// dispatcher it was made on).
class RepeatingTimer {
public:
    RepeatingTimer(std::chrono::milliseconds interval, std::function<void()> fn);
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

private:
    Dispatcher* dispatcher_;
    TimerId id_;
};

} // namespace platform
