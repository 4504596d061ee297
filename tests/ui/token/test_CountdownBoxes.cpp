// The card and key countdown boxes on the scripted toolkit: the display timer
// runs on the toolkit's fake clock, the poller on a clock moved by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>

#include <ui/ScriptedToolkit.h>

#include "ICCardMsgBox.h"
#include "IdemKeyMsgBox.h"
#include "ManualPollClock.h"

namespace {

using std::chrono::seconds;

// Both %d places take the same number of seconds, one in each language.
const std::string kInsert =
    "為維護交易安全，請於%d秒內將您的載具插入，謝謝！\nFor security reasons, please insert the smart card in %d seconds";

// Joins the expected text by hand instead of formatting kInsert, so a wrongly filled place shows
// up as a difference. The wording here must change together with kInsert.
std::string insertText(int secondsLeft)
{
    const std::string n = std::to_string(secondsLeft);
    return "為維護交易安全，請於" + n +
           "秒內將您的載具插入，謝謝！\nFor security reasons, please insert the smart card in " + n + " seconds";
}

constexpr int kNoCard = 1;
constexpr int kCardPresent = 0;

// The next of the answers given; the last one repeats.
template <typename T>
T nextOf(std::deque<T>& answers)
{
    // The deque must not be empty, as front() needs an element. {1, 0} answers 1, then 0 for every
    // later call.
    T answer = answers.front();
    if (answers.size() > 1)
        answers.pop_front();
    return answer;
}

// What the card and key tests share. Two clocks are in play: the toolkit's drives the display
// timer on the test's thread, and the manual one drives the poller. The box keeps to the clock it
// is given, so the clock is declared before it and outlives it.
template <typename Box>
class CountdownBoxTest : public ::testing::Test {
protected:
    // Runs the box; script starts once the poller sleeps.
    int run(const ui::ScriptedToolkit::Script& script)
    {
        toolkit.whenModal([&](ui::ScriptedWindow& hands) {
            // If the script moved the clock before the poller had worked out its wake-up time,
            // that time could start from the later moment and the second would be lost.
            clock.waitForSleep(1);
            script(hands);
        });
        return box.runModal();
    }

    // The display timer fires once; answers what the box shows.
    std::string shownAfterASecond(ui::ScriptedWindow& hands)
    {
        // Moves only the toolkit's clock. The poller's clock has to be moved first, with round(),
        // or the text has no new number to show.
        toolkit.advance(seconds(1));
        return hands.text("message");
    }

    ui::ScriptedToolkit toolkit;
    ManualPollClock clock;
    Box box{clock};
    // Counts calls of the owner's stop hook; atomic because hooks may run on another thread than
    // the checks.
    std::atomic<int> stops{0};
};

class CardBoxTest : public CountdownBoxTest<ICCardMsgBox> {
protected:
    CardBoxTest()
    {
        box.setMsg(kInsert);
        box.setType(ICCardMsgBox::CardInserted);
        // The three hooks are, in order, the card status, the card's serial and the stop. A test
        // that calls this again replaces all three.
        box.setObjectPKCS11({[this] {
                                 ++statusQueries;
                                 return status.load();
                             },
                             [this] {
                                 // nextOf changes the deque, so the hook takes the lock before it
                                 // reads an answer.
                                 std::lock_guard<std::mutex> lock(mutex);
                                 return nextOf(serials);
                             },
                             [this] { ++stops; }});
    }

    // No card at first: an insert box times out unless the test changes this.
    std::atomic<int> status{kNoCard};
    std::atomic<int> statusQueries{0};
    std::mutex mutex;
    std::deque<std::string> serials{""};
};

TEST_F(CardBoxTest, CountsDownEachSecondAndTimesOut)
{
    box.setTime(5);
    // With 5 seconds the window opens on 5, four rounds show 4, 3, 2 and 1, and the fifth second
    // ends the run. Each of the five seconds brings one status query.
    EXPECT_EQ(run([this](ui::ScriptedWindow& hands) {
                  EXPECT_EQ(hands.title(), "澄川金庫「網路銀行交易重新插拔卡」安全提示(Secuity Warning)");
                  EXPECT_EQ(hands.text("cancelButton"), "取消");
                  EXPECT_EQ(hands.text("message"), insertText(5));
                  for (int left : {4, 3, 2, 1}) {
                      clock.round();
                      EXPECT_EQ(shownAfterASecond(hands), insertText(left));
                  }
                  // Not round() here: the box ends in this second, so the poller does not sleep
                  // again and round() would throw after waiting five seconds for it.
                  clock.advance(seconds(1));
              }),
              CountdownMsgBox::TimedOut);
    EXPECT_EQ(statusQueries, 5) << "the last second still asks";
    EXPECT_EQ(stops, 1);
}

TEST_F(CardBoxTest, PulledCardEndsAfterOneSecond)
{
    box.setTime(30);
    box.setType(ICCardMsgBox::CardRemoved);
    // The status is still kNoCard from the fixture, which is what a CardRemoved box waits for, so
    // the first query ends it.
    EXPECT_EQ(run([this](ui::ScriptedWindow&) { clock.advance(seconds(1)); }), CountdownMsgBox::Met);
    EXPECT_EQ(statusQueries, 1);
}

TEST_F(CardBoxTest, InsertBoxWaitsForTheExpectedSerial)
{
    box.setTime(30);
    box.setSerial("CARD-B");
    // The card is there from the start, so only the serial keeps the box open: the first query
    // meets CARD-A, the second CARD-B.
    status = kCardPresent;
    serials = {"CARD-A", "CARD-B"};
    EXPECT_EQ(run([this](ui::ScriptedWindow&) {
                  clock.round(); // a different card: the box waits on
                  clock.advance(seconds(1));
              }),
              CountdownMsgBox::Met);
    EXPECT_EQ(statusQueries, 2);
}

// Endless mode: the text keeps the starting number; a failing query is
// logged and the wait goes on until the card comes.
TEST_F(CardBoxTest, EndlessModeKeepsTheStartingNumber)
{
    box.setTime(600);
    box.setInfinite();
    std::atomic<bool> failOnce{true};
    // Leaves the serial and stop hooks empty, so the box has to manage without them. The first
    // status query throws; exchange clears the flag, so later ones answer normally.
    box.setObjectPKCS11({[&] {
                             if (failOnce.exchange(false))
                                 throw std::runtime_error("reader gone");
                             return status.load();
                         },
                         {},
                         {}});
    EXPECT_EQ(run([&](ui::ScriptedWindow& hands) {
                  // The first round is the one that throws. round() returns only when the poller
                  // sleeps again, so it also proves that the exception did not end the thread.
                  for (int i = 0; i < 3; ++i) {
                      clock.round();
                      EXPECT_EQ(shownAfterASecond(hands), insertText(600));
                  }
                  // Changed before the clock moves, so that the query this second wakes already
                  // finds the card.
                  status = kCardPresent;
                  clock.advance(seconds(1));
              }),
              CountdownMsgBox::Met);
}

TEST_F(CardBoxTest, NoTimeLeftEndsAtOnceAsTimedOut)
{
    for (int time : {0, -5}) {
        ICCardMsgBox nothingLeft{clock};
        nothingLeft.setMsg(kInsert);
        nothingLeft.setTime(time);
        // The scripted toolkit refuses a run with neither a script nor an earlier stop. An empty
        // script is enough here, because the box has to end itself.
        toolkit.whenModal([](ui::ScriptedWindow&) {});
        EXPECT_EQ(nothingLeft.runModal(), CountdownMsgBox::TimedOut) << time;
    }
}

// Cancel while a query is in flight: the box ends with 1, the owner's stop
// hook lets the query return, and although that query found the card, the
// result stays 1 and nothing is asked afterwards.
TEST_F(CardBoxTest, CancelDuringAQueryAnswersOneAndTheLastRoundChangesNothing)
{
    box.setTime(30);
    // gate guards both flags: asking tells the script that the query is running, released lets the
    // query return.
    std::mutex gate;
    std::condition_variable changed;
    bool asking = false;
    bool released = false;
    box.setObjectPKCS11({[&] {
                             ++statusQueries;
                             std::unique_lock<std::mutex> lock(gate);
                             asking = true;
                             changed.notify_all();
                             // Holds the poller inside the query. Only the stop hook sets
                             // released, so the run could not finish cleanly if the box did not
                             // call it on cancel.
                             changed.wait(lock, [&] { return released; });
                             return kCardPresent;
                         },
                         {},
                         [&] {
                             std::lock_guard<std::mutex> lock(gate);
                             // Set under the same lock as the wait, so the wake-up cannot fall
                             // between the query's check of the flag and its sleep.
                             released = true;
                             changed.notify_all();
                         }});
    EXPECT_EQ(run([&](ui::ScriptedWindow& hands) {
                  clock.advance(seconds(1));
                  std::unique_lock<std::mutex> lock(gate);
                  // The wait has a limit, so a box that never asks fails the test instead of
                  // hanging it.
                  ASSERT_TRUE(changed.wait_for(lock, seconds(5), [&] { return asking; }));
                  // Let go before the click: if the click runs the stop hook on this thread, the
                  // hook would block for ever on a gate still held here.
                  lock.unlock();
                  hands.click("cancelButton");
              }),
              CountdownMsgBox::Cancelled);
    // Read once more after the run, when the late kCardPresent could have replaced the code with
    // Met.
    EXPECT_EQ(box.retCode(), CountdownMsgBox::Cancelled);
    EXPECT_EQ(statusQueries, 1);
}

class KeyBoxTest : public CountdownBoxTest<IdemKeyMsgBox> {
protected:
    KeyBoxTest()
    {
        box.setMsg(
            "為維護交易安全，請於 %d 秒內輕觸您的載具金屬接觸面，謝謝！\nFor security reasons, please insert the smart card in %d seconds");
    }

    // A key that connects as handle 7 and answers each touch query with the
    // next of answers.
    void plugKey(std::deque<int> answers)
    {
        // Only index 0 connects: the hook writes the handle through the pointer and answers 0,
        // while any other index answers -1 for no key.
        box.setIdemObj({[](int index, int* handle) -> std::int64_t {
                            if (index != 0)
                                return -1;
                            *handle = 7;
                            return 0;
                        },
                        [this, answers](int handle) mutable -> std::int64_t {
                            // The handle from the connect hook must come back unchanged with each
                            // touch query.
                            EXPECT_EQ(handle, 7);
                            ++touchQueries;
                            // Takes from the hook's own copy of the answers, which is why the
                            // lambda is mutable.
                            return nextOf(answers);
                        },
                        [this] { ++stops; }});
    }

    // The seconds the message shows after the display timer fired once.
    std::string secondsShown(ui::ScriptedWindow& hands)
    {
        const std::string text = shownAfterASecond(hands);
        // Cuts out the number between "請於 " and the next space, so "請於 29 秒" gives "29". This
        // relies on the spaces round %d in the fixture's message, which kInsert does not have. The
        // added size is in bytes, as are the positions find answers.
        const std::size_t start = text.find("請於 ") + std::string("請於 ").size();
        return text.substr(start, text.find(' ', start) - start);
    }

    std::atomic<int> touchQueries{0};
};

// A query that takes 3 seconds uses them up, in endless mode too.
TEST_F(KeyBoxTest, SlowTouchQueryWearsTheTimeDown)
{
    for (bool endless : {false, true}) {
        SCOPED_TRACE(endless ? "endless" : "counting");
        // Each pass gets its own clock and box, so time used up and queries made in the first do
        // not count in the second.
        ManualPollClock ownClock;
        IdemKeyMsgBox slow{ownClock};
        slow.setMsg("%d");
        slow.setTime(10);
        if (endless)
            slow.setInfinite();
        int queries = 0;
        slow.setIdemObj({[](int, int* handle) -> std::int64_t {
                             *handle = 3;
                             return 0;
                         },
                         [&](int) -> std::int64_t {
                             if (++queries == 1) {
                                 // Moves the clock from the poller's own thread. That works
                                 // because sleepUntil has returned by then and no longer holds the
                                 // clock's lock.
                                 ownClock.advance(seconds(3));
                                 return 1;
                             }
                             return 0;
                         },
                         {}});
        toolkit.whenModal([&](ui::ScriptedWindow& hands) {
            ownClock.waitForSleep(1);
            ownClock.round();
            toolkit.advance(seconds(1));
            // One second of sleep and 3 in the query leave 10 - 1 - 3 = 6. Endless mode does not
            // count the slept second, only the query's time: 10 - 3 = 7.
            EXPECT_EQ(hands.text("message"), endless ? "7" : "6");
            // The next query is the second one, which answers 0 and ends the box as Met.
            ownClock.advance(seconds(1));
        });
        EXPECT_EQ(slow.runModal(), CountdownMsgBox::Met);
    }
}

TEST_F(KeyBoxTest, TouchEndsTheBoxAndTheKeyIsAskedNothingMore)
{
    box.setTime(30);
    // The first query answers 1, so the box waits on with 29 seconds; the second answers 0, which
    // is the touch.
    plugKey({1, 0});
    EXPECT_EQ(run([this](ui::ScriptedWindow& hands) {
                  clock.round();
                  EXPECT_EQ(secondsShown(hands), "29");
                  clock.advance(seconds(1));
              }),
              CountdownMsgBox::Met);
    EXPECT_EQ(touchQueries, 2);
    EXPECT_EQ(stops, 1);
}

TEST_F(KeyBoxTest, WithoutAConnectedKeyItOnlyCountsDown)
{
    box.setTime(2);
    // Connecting fails, while the touch hook would answer 0 if asked. A box that asked without a
    // handle would therefore end as Met instead of TimedOut.
    box.setIdemObj({[](int, int*) -> std::int64_t { return -1; },
                    [this](int) -> std::int64_t {
                        ++touchQueries;
                        return 0;
                    },
                    {}});
    EXPECT_EQ(run([this](ui::ScriptedWindow&) {
                  clock.round();
                  clock.advance(seconds(1));
              }),
              CountdownMsgBox::TimedOut);
    EXPECT_EQ(touchQueries, 0);
}

TEST_F(KeyBoxTest, CancelAnswersOneAtOnce)
{
    box.setTime(30);
    plugKey({1});
    // The clock is never moved, so no query falls due before the click, and the cancel cannot
    // depend on a second passing.
    EXPECT_EQ(run([](ui::ScriptedWindow& hands) { hands.click("cancelButton"); }), CountdownMsgBox::Cancelled);
    EXPECT_EQ(touchQueries, 0);
}

} // namespace
