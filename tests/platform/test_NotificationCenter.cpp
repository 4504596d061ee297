/*
 * Exercises a notification centre that maps names to observers, through adding, posting and
 * removing by id. Except for the debug message test, which uses the process-wide default centre,
 * the tests build their own centre, so nothing carries over between them. Callbacks append to a
 * local log, and comparing the whole log checks order, payload and absence of extra calls at once.
 * Two tests post from a second thread and join it before reading what the callbacks wrote.
 */
#include "platform/Notifications.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using platform::NotificationCenter;
using platform::NotificationInfo;

namespace {

// Records which observers ran, and with which "msg", on the calling thread.
struct CallLog {
    // The returned callback keeps a pointer to this log but its own copy of the label, so the log
    // must still exist whenever the centre posts.
    NotificationCenter::Observer observer(const std::string& label)
    {
        return [this, label](const NotificationInfo& info) {
            auto msg = info.find("msg");
            // Label "first" with msg "hello" gives "first:hello"; without a "msg" key it gives
            // "first:", so a missing payload still leaves a trace.
            calls.push_back(label + ":" + (msg == info.end() ? "" : msg->second));
        };
    }
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

TEST(NotificationCenterTest, CallsTheObserversOfTheNameInTheOrderAdded)
{
    NotificationCenter center;
    CallLog log;
    center.addObserver("a", log.observer("first"));
    center.addObserver("b", log.observer("other name"));
    center.addObserver("a", log.observer("second"));

    center.postNotification("a", {{"msg", "hello"}});
    center.postNotification("nobody", {});

    EXPECT_EQ(log.calls, (Calls{"first:hello", "second:hello"}));
}

TEST(NotificationCenterTest, RemovedObserverIsNotCalledAndOthersStay)
{
    NotificationCenter center;
    CallLog log;
    center.addObserver("a", log.observer("first"));
    const auto removed = center.addObserver("a", log.observer("removed"));
    center.addObserver("a", log.observer("third"));

    center.removeObserver(removed);
    center.removeObserver(removed);       // twice: nothing happens
    // Three ids have been handed out here, so an id 100 beyond one of them belongs to no observer.
    center.removeObserver(removed + 100); // unknown: nothing happens
    center.postNotification("a", {{"msg", "x"}});

    EXPECT_EQ(log.calls, (Calls{"first:x", "third:x"}));
}

TEST(NotificationCenterTest, ObserverRemovedDuringAPostIsSkipped)
{
    NotificationCenter center;
    CallLog log;
    // Both ids are captured by reference because they are known only once addObserver has
    // returned, after the callback was built.
    NotificationCenter::ObserverId self = 0;
    NotificationCenter::ObserverId later = 0;
    self = center.addObserver("a", [&](const NotificationInfo&) {
        log.calls.push_back("remover");
        center.removeObserver(self);
        center.removeObserver(later);
    });
    later = center.addObserver("a", log.observer("later"));

    // The first post runs the remover, which drops itself and the observer behind it; the second
    // post finds neither. One "remover" entry therefore covers both posts.
    center.postNotification("a", {});
    center.postNotification("a", {});

    EXPECT_EQ(log.calls, (Calls{"remover"}));
}

TEST(NotificationCenterTest, ObserverMayPostAndAddObserversFromItsCallback)
{
    NotificationCenter center;
    CallLog log;
    center.addObserver("inner", log.observer("inner"));
    center.addObserver("outer", [&](const NotificationInfo&) {
        center.postNotification("inner", {{"msg", "nested"}});
        // An observer added during a post waits for the next one: had it run in the first, the log
        // would hold "added while posting:" with no text. The second post adds another, which
        // likewise stays silent.
        center.addObserver("outer", log.observer("added while posting"));
    });

    center.postNotification("outer", {});
    center.postNotification("outer", {{"msg", "again"}});

    EXPECT_EQ(log.calls, (Calls{"inner:nested", "inner:nested", "added while posting:again"}));
}

TEST(NotificationCenterTest, ObserversRunOnThePostingThread)
{
    NotificationCenter center;
    std::thread::id ranOn;
    center.addObserver("a", [&](const NotificationInfo&) { ranOn = std::this_thread::get_id(); });

    std::thread::id poster;
    std::thread thread([&] {
        poster = std::this_thread::get_id();
        center.postNotification("a", {});
    });
    // Joining first makes both thread ids written by the thread visible here without a race.
    thread.join();

    EXPECT_EQ(ranOn, poster);
}

TEST(NotificationCenterTest, ObserversComeAndGoWhileAnotherThreadPosts)
{
    NotificationCenter center;
    std::atomic<int> steadyCalls{0};
    std::atomic<int> passingCalls{0};
    center.addObserver("a", [&](const NotificationInfo&) { ++steadyCalls; });

    constexpr int kPosts = 2000;
    std::thread poster([&] {
        for (int i = 0; i < kPosts; ++i)
            center.postNotification("a", {{"msg", std::to_string(i)}});
    });
    for (int i = 0; i < kPosts; ++i)
        center.removeObserver(center.addObserver("a", [&](const NotificationInfo&) { ++passingCalls; }));
    poster.join();

    // The steady observer is registered before the thread starts, so it must see exactly 2000
    // posts. The loop removes one passing observer before adding the next, so a post should reach
    // at most one; how many are caught depends on timing, hence only an upper bound.
    EXPECT_EQ(steadyCalls, kPosts);
    EXPECT_LE(passingCalls, kPosts);
}

TEST(NotificationCenterTest, PostDebugMsgPostsTypeAndMsgOnTheDefaultCenter)
{
    auto& center = NotificationCenter::defaultCenter();
    std::vector<NotificationInfo> received;
    const auto id =
        center.addObserver("debugMsgNotice", [&](const NotificationInfo& info) { received.push_back(info); });

    platform::postDebugMsg("BasicAgent", "清除作業記錄");
    // The default centre outlives this test, and the callback refers to the local vector, so it is
    // removed before the assertions, which may return early.
    center.removeObserver(id);

    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], (NotificationInfo{{"type", "BasicAgent"}, {"msg", "清除作業記錄"}}));
}

} // namespace
