// Modal sessions of the real toolkit: nesting, stops from other threads,
// timers and posted work inside modal loops, the close box, row clicks.
#include "WxTestSupport.h"

#include <atomic>
#include <optional>

#include <wx/grid.h>
#include <wx/toplevel.h>

#include <platform/MainThread.h>

namespace orvane::test {
namespace {

class WxModalTest : public WxTest {};


wxWindow* topLevel(const std::string& title)
{
    for (wxWindow* window : wxTopLevelWindows) {
        auto* frame = wxDynamicCast(window, wxTopLevelWindow);
        if (frame && frame->GetTitle() == wxString::FromUTF8(title))
            return frame;
    }
    return nullptr;
}

// An alert over a modal window. Another thread stops the window underneath
// first: that waits until the alert, stopped next, is gone.
TEST_F(WxModalTest, StopFromAnotherThreadWaitsForTheAlertAbove)
{
    auto outer = toolkit().createWindow(testSpec("orvane-outer", false, 9));
    auto alert = toolkit().createWindow(testSpec("orvane-alert", false, 9));
    int alertCode = 0;
    bool alertStayed = false;
    toolkit().post([&] { alertCode = alert->runModal(); });
    UserThread user([&] {
        findWindow("orvane-alert");
        outer->stopModal(7);
        onMain([] {}); // the stop has been handled
        alertStayed = windowVisible("orvane-alert");
        alert->stopModal(3);
    });
    EXPECT_EQ(outer->runModal(), 7);
    EXPECT_EQ(user.finish(), "");
    EXPECT_EQ(alertCode, 3);
    EXPECT_TRUE(alertStayed);
}

// The same with the toolkit's native alert in place of a window.
TEST_F(WxModalTest, StopDuringANativeAlertTakesEffectWhenItIsDismissed)
{
    auto owner = toolkit().createWindow(testSpec("orvane-owner", false));
    toolkit().post([&] { toolkit().runAlert({ui::AlertStyle::Warning, "提示資訊", "密碼空白", "好"}); });
    bool alertStayed = false;
    UserThread user([&] {
        const std::string alert = findWindow("提示資訊");
        owner->stopModal(4);
        onMain([] {});
        alertStayed = windowVisible("提示資訊");
        xdotool({"windowfocus", "--sync", alert});
        xdotool({"key", "Return"});
    });
    EXPECT_EQ(owner->runModal(), 4);
    EXPECT_EQ(user.finish(), "");
    EXPECT_TRUE(alertStayed);
}

// A layer timer (stopping itself), foundation's repeating timer, work posted
// from another thread and a waiting perform all run inside the modal loop.
TEST_F(WxModalTest, TimersAndPostedWorkRunInsideTheModalLoop)
{
    auto window = toolkit().createWindow(testSpec("orvane-timers", false, 9));
    std::atomic<int> platformTicks{0};
    std::atomic<bool> posted{false};
    std::atomic<bool> performed{false};
    std::optional<platform::RepeatingTimer> repeating;
    repeating.emplace(std::chrono::milliseconds(10), [&] { ++platformTicks; });
    std::thread poster([&] {
        platform::mainDispatcher().post([&] { posted = true; });
        platform::performOnMainThread([&] { performed = platform::isMainThread(); }, true);
    });
    int ticks = 0;
    std::unique_ptr<ui::Timer> timer = toolkit().startTimer(std::chrono::milliseconds(20), [&] {
        ++ticks;
        const bool done = ticks >= 3 && posted && performed && platformTicks >= 2;
        if (done || ticks > 500) {
            timer.reset();
            window->stopModal(done ? 1 : 2);
        }
    });
    EXPECT_EQ(window->runModal(), 1);
    poster.join();
    repeating.reset();
    EXPECT_EQ(timer, nullptr);
}

TEST_F(WxModalTest, WindowWithoutCloseBoxCannotBeClosed)
{
    auto fixed = toolkit().createWindow(testSpec("orvane-fixed", false, 9));
    bool closed = true;
    toolkit().post([&] {
        closed = topLevel("orvane-fixed")->Close();
        fixed->stopModal(fixed->isModal() ? 1 : 2);
    });
    EXPECT_EQ(fixed->runModal(), 1);
    EXPECT_FALSE(closed);

    auto closable = toolkit().createWindow(testSpec("orvane-closable", true, 9));
    toolkit().post([&] { topLevel("orvane-closable")->Close(); });
    EXPECT_EQ(closable->runModal(), 9);
}

// Only a mouse click reports a row: moving the selection with the keyboard
// afterwards does not.
TEST_F(WxModalTest, MouseClickOnARowIsReportedKeyboardMovesAreNot)
{
    auto window = toolkit().createWindow(testSpec("orvane-table", false, 9));
    std::vector<int> clicked;
    window->addTable("certs", {0, 50, 300, 150}, {{"發給", 140}, {"憑證序號", 140}},
                     [&](int row) { clicked.push_back(row); });
    window->setRows("certs", {{"A", "01"}, {"B", "02"}, {"C", "03"}});
    wxGrid* grid = nullptr;
    UserThread user([&] {
        findWindow("orvane-table");
        wxPoint middle;
        onMain([&] {
            grid = wxDynamicCast(wxWindow::FindWindowByName("certs", topLevel("orvane-table")), wxGrid);
            const wxRect cell = grid->CellToRect(1, 0);
            middle = grid->GetGridWindow()->ClientToScreen(
                grid->CalcScrolledPosition(cell.GetPosition() + cell.GetSize() / 2));
        });
        xdotool({"mousemove", std::to_string(middle.x), std::to_string(middle.y), "click", "1"});
        xdotool({"key", "Down"});
        for (int row = 0; row != 2;)
            onMain([&] { row = grid->GetGridCursorRow(); });
        window->stopModal(0);
    });
    EXPECT_EQ(window->runModal(), 0);
    EXPECT_EQ(user.finish(), "");
    EXPECT_EQ(clicked, (std::vector<int>{1}));
}

} // namespace
} // namespace orvane::test
