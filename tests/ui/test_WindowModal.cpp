// Modal sessions on the scripted toolkit: nesting, stops from other threads,
// the close box and runs without a display. The logic under test is the
// layer's own, shared with the wx toolkit.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <ui/HeadlessToolkit.h>
#include <ui/ScriptedToolkit.h>

#include "TestWindowSpec.h"

using namespace std::chrono_literals;

namespace {

using orvane::test::testSpec;

class WindowModalTest : public ::testing::Test {
protected:
    ui::ScriptedToolkit toolkit;
};

TEST_F(WindowModalTest, ButtonStopsTheRunWithItsCode)
{
    auto window = toolkit.createWindow(testSpec("one"));
    window->addButton("ok", {10, 10, 80, 30}, "OK", {}, [&] { window->stopModal(1); });
    toolkit.whenModal([&](ui::ScriptedWindow& hands) {
        EXPECT_TRUE(window->isModal());
        EXPECT_EQ(toolkit.modalWindow(), window.get());
        hands.click("ok");
    });
    EXPECT_EQ(window->runModal(), 1);
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(toolkit.modalWindow(), nullptr);
}

TEST_F(WindowModalTest, StopBeforeTheRunEndsItAtOnce)
{
    auto window = toolkit.createWindow(testSpec("early"));
    window->stopModal(2);
    toolkit.runPending();
    EXPECT_EQ(window->runModal(), 2); // no script was needed
}

TEST_F(WindowModalTest, FirstStopWins)
{
    auto window = toolkit.createWindow(testSpec("twice"));
    toolkit.whenModal([&](ui::ScriptedWindow&) {
        window->stopModal(3);
        window->stopModal(4);
    });
    EXPECT_EQ(window->runModal(), 3);
}

// A poller thread ending the window it waits on, while the main thread sits
// in the modal loop.
TEST_F(WindowModalTest, StopFromAnotherThreadEndsTheRun)
{
    auto window = toolkit.createWindow(testSpec("polled"));
    std::thread poller;
    toolkit.whenModal([&](ui::ScriptedWindow&) {
        poller = std::thread([&] {
            std::this_thread::sleep_for(20ms);
            window->stopModal(0);
        });
    });
    EXPECT_EQ(window->runModal(), 0);
    poller.join();
}

// An alert over a window: a stop for the window underneath waits until the
// alert is gone, and the alert keeps its own code.
TEST_F(WindowModalTest, StopForAWindowUnderAnotherWaitsForIt)
{
    auto outer = toolkit.createWindow(testSpec("outer"));
    auto alert = toolkit.createWindow(testSpec("alert"));
    int alertCode = -1;
    outer->addButton("warn", {10, 10, 80, 30}, "Warn", {}, [&] { alertCode = alert->runModal(); });
    toolkit.whenModal([](ui::ScriptedWindow& hands) { hands.click("warn"); });
    toolkit.whenModal([&](ui::ScriptedWindow&) {
        std::thread([&] {
            outer->stopModal(7);
            alert->stopModal(3);
        }).join();
        toolkit.runPending();
        EXPECT_TRUE(outer->isModal()) << "the outer window ended under the alert";
    });
    EXPECT_EQ(outer->runModal(), 7);
    EXPECT_EQ(alertCode, 3);
}

TEST_F(WindowModalTest, CloseBoxEndsTheRunAsCancelled)
{
    auto window = toolkit.createWindow(testSpec("closable", true, 0));
    toolkit.whenModal([](ui::ScriptedWindow& hands) { EXPECT_TRUE(hands.close()); });
    EXPECT_EQ(window->runModal(), 0);
}

TEST_F(WindowModalTest, WindowWithoutCloseBoxRefusesTheClose)
{
    auto window = toolkit.createWindow(testSpec("fixed", false));
    window->addButton("cancel", {10, 10, 80, 30}, "Cancel", {}, [&] { window->stopModal(1); });
    toolkit.whenModal([&](ui::ScriptedWindow& hands) {
        EXPECT_FALSE(hands.close());
        EXPECT_TRUE(window->isModal());
        hands.click("cancel");
    });
    EXPECT_EQ(window->runModal(), 1);
}

TEST_F(WindowModalTest, ShownWindowHidesOnClose)
{
    auto window = toolkit.createWindow(testSpec("log"));
    window->show();
    EXPECT_EQ(toolkit.shownWindow("log"), window.get());
    EXPECT_TRUE(window->userClose());
    EXPECT_FALSE(window->isShown());
    EXPECT_EQ(toolkit.shownWindow("log"), nullptr);
}

// A countdown inside the modal loop: a one-second timer counts down and ends
// the run at zero; the fake clock makes the five seconds pass at once.
TEST_F(WindowModalTest, TimerFiresInsideTheModalLoop)
{
    auto window = toolkit.createWindow(testSpec("countdown", false));
    window->addLabel("count", {0, 0, 100, 20}, "5");
    int left = 5;
    std::unique_ptr<ui::Timer> timer = toolkit.startTimer(1s, [&] {
        window->setText("count", std::to_string(--left));
        if (left == 0) {
            timer.reset(); // a timer may stop itself
            window->stopModal(2);
        }
    });
    toolkit.whenModal([&](ui::ScriptedWindow& hands) {
        toolkit.advance(2500ms);
        EXPECT_EQ(hands.text("count"), "3");
        toolkit.advance(10s);
    });
    EXPECT_EQ(window->runModal(), 2);
    EXPECT_EQ(window->text("count"), "0");
}

TEST_F(WindowModalTest, RunWithoutScriptOrStopIsAnError)
{
    auto window = toolkit.createWindow(testSpec("forgotten"));
    EXPECT_THROW(window->runModal(), std::logic_error);
    toolkit.setModalWait(50ms);
    toolkit.whenModal([](ui::ScriptedWindow&) {});
    EXPECT_THROW(window->runModal(), std::runtime_error);
    EXPECT_FALSE(window->isModal());
}

TEST_F(WindowModalTest, PanelsTakeQueuedAnswersAndAlertsAreRecorded)
{
    toolkit.runAlert({ui::AlertStyle::Warning, "提示資訊", "密碼空白", "好"});
    ASSERT_EQ(toolkit.alerts().size(), 1u);
    EXPECT_EQ(toolkit.alerts()[0].informative, "密碼空白");

    toolkit.answerPanel(std::string("/tmp/a.pfx"));
    toolkit.answerPanel(std::nullopt);
    EXPECT_EQ(toolkit.runOpenPanel({"請選擇", "/tmp", {"pfx"}, true, false}), "/tmp/a.pfx");
    EXPECT_EQ(toolkit.runSavePanel({"存檔", "/tmp", "report", true}), std::nullopt);
    EXPECT_EQ(toolkit.openPanels().at(0).fileTypes.at(0), "pfx");
    EXPECT_EQ(toolkit.savePanels().at(0).fileName, "report");
    EXPECT_THROW(toolkit.runOpenPanel({}), std::logic_error);
}

// Without a display every window answers at once as the user's cancel.
TEST(HeadlessToolkitTest, EverythingAnswersAsCancelledWithoutBlocking)
{
    ui::HeadlessToolkit headless;
    ASSERT_EQ(&ui::Toolkit::current(), &headless);
    EXPECT_FALSE(ui::Toolkit::current().hasDisplay());
    auto window = headless.createWindow(testSpec("no display", false, 5070));
    window->addSecureField("pin", {0, 0, 100, 20});
    window->setText("pin", "kept in the record");
    EXPECT_EQ(window->runModal(), 5070);
    EXPECT_EQ(window->text("pin"), "kept in the record");
    EXPECT_EQ(headless.runOpenPanel({}), std::nullopt);
    headless.runAlert({});
}

TEST(ToolkitTest, LastInstalledIsCurrentUntilItGoes)
{
    ui::ScriptedToolkit outer;
    {
        ui::HeadlessToolkit inner;
        EXPECT_EQ(&ui::Toolkit::current(), &inner);
    }
    EXPECT_EQ(&ui::Toolkit::current(), &outer);
}

} // namespace
