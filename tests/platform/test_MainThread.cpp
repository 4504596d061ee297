/*
 * Tests how work and timers reach the main thread through the installed dispatcher. The fixture
 * makes the test's own thread the main one, so posted work runs only while a test turns the loop,
 * mostly through runUntil or runUntilStopped. Other threads post, wait or destroy timers
 * meanwhile, and report back through atomics or by being joined. Claims that something no longer
 * happens are checked with a second, witness timer, whose ticks prove that the loop went on
 * running. The last tests install a dispatcher with a loop of its own.
 */
#include "platform/MainThread.h"

#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::Dispatcher;
using platform::isMainThread;
using platform::markMainThread;
using platform::performOnMainThread;
using platform::RepeatingTimer;
using platform::RunLoop;
using platform::TimerId;

namespace {

// The limit for waits that end much sooner when things work; it is used up only on failure.
constexpr auto kPatience = 10s;

// The test's thread is the main thread and a fresh RunLoop is the main
// dispatcher; other threads are joined after the loop is gone, so a wait on
// work the loop never ran ends instead of hanging the test.
class MainThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        markMainThread();
        platform::setMainDispatcher(loop.get());
    }
    void TearDown() override
    {
        // The dispatcher is installed as a plain pointer, so it is taken out before the loop it
        // points to is destroyed.
        platform::setMainDispatcher(nullptr);
        loop.reset();
        for (auto& thread : threads)
            thread.join();
    }

    // Runs fn on a new thread; an exception from it fails the test.
    void onOtherThread(std::function<void()> fn)
    {
        threads.emplace_back([fn = std::move(fn)] {
            // An exception that left the thread's function would end the whole process.
            try {
                fn();
            } catch (const std::exception& e) {
                ADD_FAILURE() << "other thread: " << e.what();
            }
        });
    }

    // Runs the loop until the condition holds.
    bool runUntil(const std::function<bool()>& condition)
    {
        // The condition is evaluated on the thread that turns the loop, so it may read plain
        // variables written by main-thread work. What another thread writes has to be atomic.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            loop->runFor(10ms);
        }
        return true;
    }

    // Runs the loop until stop(); false when a backstop had to stop it.
    bool runUntilStopped()
    {
        bool cut = false;
        const TimerId backstop = loop->addRepeatingTimer(kPatience, [&] {
            cut = true;
            loop->stop();
        });
        loop->run();
        // The callback refers to the local variable cut, so the timer must not outlive this call.
        loop->cancelTimer(backstop);
        return !cut;
    }

    std::unique_ptr<RunLoop> loop = std::make_unique<RunLoop>();
    std::vector<std::thread> threads;
};

TEST_F(MainThreadTest, WaitedWorkFromAnotherThreadRunsOnTheMainThreadBeforeTheCallReturns)
{
    std::thread::id ranOn;
    bool ranAsMain = false;
    std::atomic<bool> returned{false};
    bool doneWhenReturned = false;
    onOtherThread([&] {
        // A local of the calling thread can be captured by reference here because the waited call
        // returns only after the work has run.
        bool done = false;
        performOnMainThread(
            [&] {
                ranOn = std::this_thread::get_id();
                ranAsMain = isMainThread();
                done = true;
            },
            true);
        doneWhenReturned = done;
        returned = true;
    });

    ASSERT_TRUE(runUntil([&] { return returned.load(); }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(ranAsMain);
    EXPECT_TRUE(doneWhenReturned);
}

TEST_F(MainThreadTest, UnwaitedWorkFromAnotherThreadRunsLaterInOrder)
{
    std::vector<int> order;
    std::thread poster([&] {
        // The number is captured by value, since the work runs after its loop turn is over; order
        // outlives the work.
        for (int i = 1; i <= 3; ++i)
            performOnMainThread([&order, i] { order.push_back(i); }, false);
    });
    // Joining first makes sure that all three are posted, so the empty list shows that they wait
    // for the loop.
    poster.join();
    EXPECT_TRUE(order.empty()); // nothing runs until the loop does

    ASSERT_TRUE(runUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(MainThreadTest, OnTheMainThreadWorkRunsInline)
{
    for (bool wait : {false, true}) {
        bool ran = false;
        performOnMainThread([&] { ran = true; }, wait);
        EXPECT_TRUE(ran) << "waitUntilDone " << wait;
    }

    // Also from inside work the loop is running: no wait on itself.
    bool nested = false;
    // The inner call waits on the very thread that would have to run its work, so queueing it
    // instead of running it inline would block forever.
    loop->post([&] { performOnMainThread([&] { nested = true; }, true); });
    EXPECT_TRUE(runUntil([&] { return nested; }));
}

TEST_F(MainThreadTest, ExceptionOfWaitedWorkReachesTheCaller)
{
    std::string caught;
    std::atomic<bool> returned{false};
    onOtherThread([&] {
        try {
            // The exception is thrown on the main thread but has to come out of this call, on the
            // thread that waits.
            performOnMainThread([] { throw std::runtime_error("refused"); }, true);
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        returned = true;
    });

    ASSERT_TRUE(runUntil([&] { return returned.load(); }));
    EXPECT_EQ(caught, "refused");
}

TEST_F(MainThreadTest, MarkingMovesTheMainThread)
{
    EXPECT_TRUE(isMainThread());
    bool otherBefore = true;
    bool otherAfter = false;
    std::thread other([&] {
        otherBefore = isMainThread();
        markMainThread();
        otherAfter = isMainThread();
    });
    other.join();

    EXPECT_FALSE(otherBefore);
    EXPECT_TRUE(otherAfter);
    EXPECT_FALSE(isMainThread());
    // Takes the mark back, as the thread that held it has ended.
    markMainThread();
}

TEST_F(MainThreadTest, RunEndsOnStopEvenWhenStopCameFirst)
{
    // A stop that comes before run has to be remembered, so the run returns without the backstop.
    // It must also be used up by that run: the second run has to last until the posted work has
    // set ran.
    loop->stop();
    EXPECT_TRUE(runUntilStopped());

    bool ran = false;
    onOtherThread([&] {
        performOnMainThread(
            [&] {
                ran = true;
                loop->stop();
            },
            false);
    });
    EXPECT_TRUE(runUntilStopped());
    EXPECT_TRUE(ran);
}

TEST_F(MainThreadTest, TimerRepeatsOnTheMainThreadUntilDestroyed)
{
    int ticks = 0;
    bool allOnMain = true;
    auto timer = std::make_unique<RepeatingTimer>(5ms, [&] {
        ++ticks;
        allOnMain = allOnMain && isMainThread();
    });
    ASSERT_TRUE(runUntil([&] { return ticks >= 3; }));

    // Three witness ticks at the same interval give the destroyed timer time to tick again if it
    // were still registered.
    timer.reset();
    const int ticksWhenDestroyed = ticks;
    int witnessTicks = 0;
    RepeatingTimer witness(5ms, [&] { ++witnessTicks; });
    ASSERT_TRUE(runUntil([&] { return witnessTicks >= 3; }));

    EXPECT_EQ(ticks, ticksWhenDestroyed);
    EXPECT_TRUE(allOnMain);
}

TEST_F(MainThreadTest, TimerDestroyedInItsOwnCallbackStops)
{
    int ticks = 0;
    // Declared apart from its creation so that the callback can refer to it and destroy the timer
    // from within its own call.
    std::unique_ptr<RepeatingTimer> timer;
    timer = std::make_unique<RepeatingTimer>(1ms, [&] {
        ++ticks;
        timer.reset();
    });
    int witnessTicks = 0;
    RepeatingTimer witness(5ms, [&] { ++witnessTicks; });

    ASSERT_TRUE(runUntil([&] { return witnessTicks >= 3; }));
    EXPECT_EQ(ticks, 1);
}

// The callback and the destroyer meet through two promises: the destroyer waits until the callback
// has entered, and the callback waits until the timer is about to be destroyed. The reset then
// falls inside the running call, and finished must already be true when it returns.
TEST_F(MainThreadTest, DestroyingATimerOnAnotherThreadWaitsForItsRunningCall)
{
    std::promise<void> entered;
    std::promise<void> destroying;
    std::atomic<bool> finished{false};
    std::atomic<bool> destroyed{false};
    bool finishedBeforeDestroyed = false;
    auto timer = std::make_unique<RepeatingTimer>(1ms, [&] {
        // A further tick must not get past this point, as setting a promise twice throws.
        if (finished)
            return;
        entered.set_value();
        destroying.get_future().wait_for(kPatience);
        // Gives a cancel that does not wait the chance to return too early.
        std::this_thread::sleep_for(50ms);
        finished = true;
    });
    std::thread destroyer([&] {
        if (entered.get_future().wait_for(kPatience) != std::future_status::ready)
            return;
        destroying.set_value();
        timer.reset();
        // Read straight after the reset, before anything else could give the callback more time.
        finishedBeforeDestroyed = finished;
        destroyed = true;
    });

    EXPECT_TRUE(runUntil([&] { return destroyed.load(); }));
    destroyer.join();
    EXPECT_TRUE(finishedBeforeDestroyed);
}

// Stands for a window layer's dispatcher: hands everything to a loop of its
// own and tells when work has been handed over.
class HandingDispatcher : public Dispatcher {
public:
    void post(std::function<void()> fn) override
    {
        // The work goes to the loop before it is counted, so once waitForPosts returns, the work
        // is already there to be run or dropped.
        loop->post(std::move(fn));
        std::lock_guard<std::mutex> lock(mutex_);
        ++posts_;
        posted_.notify_all();
    }
    TimerId addRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> fn) override
    {
        return loop->addRepeatingTimer(interval, std::move(fn));
    }
    void cancelTimer(TimerId id) override { loop->cancelTimer(id); }

    bool waitForPosts(int count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The count is checked under the lock, so a post made before the wait began is not missed.
        return posted_.wait_for(lock, kPatience, [&] { return posts_ >= count; });
    }

    // Held by pointer so that a test can destroy the loop while the dispatcher is still installed.
    std::unique_ptr<RunLoop> loop = std::make_unique<RunLoop>();

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    int posts_ = 0;
};

TEST_F(MainThreadTest, InstalledDispatcherGetsTheWorkAndTheTimers)
{
    HandingDispatcher handing;
    platform::setMainDispatcher(&handing);
    EXPECT_EQ(&platform::mainDispatcher(), &handing);

    bool ran = false;
    std::thread poster([&] { performOnMainThread([&] { ran = true; }, false); });
    poster.join();
    ASSERT_TRUE(handing.waitForPosts(1));
    // A run of no length is enough, as the work is already in the loop.
    handing.loop->runFor(0ms);
    EXPECT_TRUE(ran);

    // A timer is cancelled where it was made, whatever is installed later.
    int ticks = 0;
    auto timer = std::make_unique<RepeatingTimer>(1ms, [&] { ++ticks; });
    platform::setMainDispatcher(nullptr);
    EXPECT_EQ(&platform::mainDispatcher(), &RunLoop::shared());
    // The timer was made on handing's loop, so its cancel has to go there although another
    // dispatcher is now installed. That loop has not run since the timer was made, which is why
    // ticks has to stay 0.
    timer.reset();
    int witnessTicks = 0;
    handing.loop->addRepeatingTimer(5ms, [&] { ++witnessTicks; });
    // Turns handing's loop by hand, because runUntil would turn the fixture's loop, where neither
    // timer lives.
    ASSERT_TRUE(orvane::test::waitUntil([&] {
        handing.loop->runFor(10ms);
        return witnessTicks >= 3;
    }));
    EXPECT_EQ(ticks, 0);
}

TEST_F(MainThreadTest, WaitedWorkDroppedByItsLoopEndsTheWait)
{
    HandingDispatcher handing;
    platform::setMainDispatcher(&handing);
    bool ran = false;
    bool wasDropped = false;
    std::thread caller([&] {
        try {
            performOnMainThread([&] { ran = true; }, true);
        } catch (const std::future_error&) {
            wasDropped = true;
        }
    });

    ASSERT_TRUE(handing.waitForPosts(1));
    // Destroys the loop with the work still queued. The waiting caller has to get a
    // std::future_error instead of blocking, or the join below would never return.
    handing.loop.reset();
    caller.join();

    // Taken out before handing goes out of scope, so that no pointer to it stays installed.
    platform::setMainDispatcher(nullptr);
    EXPECT_TRUE(wasDropped);
    EXPECT_FALSE(ran);
}

} // namespace
