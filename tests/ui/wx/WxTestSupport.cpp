/*
 * Opens the wx toolkit once for the whole test program and lets a second thread act as the user
 * while the main thread runs a modal loop. Steps on that thread read controls through onMain(),
 * then send mouse and keyboard input through xdotool. When a step throws, UserThread keeps the
 * message and posts abortModalSessions(), whose timer ends the sessions one by one so that
 * runModal() returns. A test collects the message with finish() once its loop has ended.
 */
#include "WxTestSupport.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/toplevel.h>

#include <platform/MainThread.h>
#include <ui/Timer.h>
#include "support/display.h"


// GTK's own allocations that live until the process ends are not leaks of ours.
extern "C" const char* __lsan_default_options()
{
    // LeakSanitizer looks this function up by its C name; the macro must be a string literal for
    // the pieces to join.
    return "suppressions=" ORVANE_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

namespace orvane::test {
namespace {

// What a step that failed ends its sessions with.
constexpr int kAborted = -1000;

std::unique_ptr<ui::WxToolkit>& openToolkit()
{
    static std::unique_ptr<ui::WxToolkit> toolkit;
    return toolkit;
}

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!ui::WxToolkit::displayAvailable())
            return;
        // A settings backend, accessibility bus and locale of the test's own.
        setenv("LANG", "C.UTF-8", 1);
        // Set before open(), since GTK reads these while it starts.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        // Static, so the argument strings stay valid for as long as the toolkit may hold on to
        // them.
        static char name[] = "test_ui_wx";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        openToolkit() = ui::WxToolkit::open(argc, argv);
    }
    void TearDown() override;
};

// googletest owns the environment and deletes it; registering it during static initialisation puts
// it in place before the tests run.
[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

// How often a failed step's timer looks for a modal session to end.
constexpr std::chrono::milliseconds kAbortInterval(20);

// The timer ending the modal sessions after a failed step; main thread only.
std::unique_ptr<ui::Timer>& abortTimer()
{
    static std::unique_ptr<ui::Timer> timer;
    return timer;
}

// Ends the innermost modal session on each tick, then the next, until none
// runs. A timer rather than a re-post, so the event loop gets to run (and a
// session to end) between the stops.
void abortModalSessions()
{
    // A second failing step finds the timer running and adds none.
    if (abortTimer())
        return;
    // With an alert over a window, one tick stops the alert, a later one the window, and the next
    // finds no session and destroys the timer.
    abortTimer() = ui::Toolkit::current().startTimer(kAbortInterval, [] {
        if (ui::Window* window = ui::Toolkit::current().modalWindow())
            window->stopModal(kAborted);
        else
            abortTimer().reset();
    });
}

void WxEnvironment::TearDown()
{
    // The timer came from the toolkit, so it goes first.
    abortTimer().reset();
    openToolkit().reset();
}

} // namespace

void WxTest::SetUp()
{
    ORVANE_REQUIRE_DISPLAY(openToolkit(), "no display (DISPLAY is not set or cannot be opened)");
}

ui::WxToolkit& WxTest::toolkit()
{
    return *openToolkit();
}

bool windowVisible(const std::string& title)
{
    for (const auto& [id, name] : visibleWindows(getpid()))
        if (name == title)
            return true;
    return false;
}

std::string findWindow(const std::string& title)
{
    const std::string id = findWindow(getpid(), title);
    if (id.empty())
        throw std::runtime_error("no visible window \"" + title + "\"");
    return id;
}

void onMain(const std::function<void()>& fn)
{
    platform::performOnMainThread(fn, true);
}

UserThread::UserThread(std::function<void()> steps)
    : thread_([this, steps = std::move(steps)] {
          try {
              // steps may throw only types derived from std::exception; anything else would leave
              // the thread function and terminate the program.
              steps();
          } catch (const std::exception& failure) {
              error_ = failure.what();
              ui::Toolkit::current().post(abortModalSessions);
          }
      })
{
}

UserThread::~UserThread()
{
    if (thread_.joinable())
        thread_.join();
}

std::string UserThread::finish()
{
    // error_ is written by the thread and read only after the join, so it needs no lock. Call this
    // after runModal(), as a blocked main thread cannot serve onMain().
    if (thread_.joinable())
        thread_.join();
    return error_;
}

wxWindow* findControl(const std::string& id)
{
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = wxDynamicCast(window, wxDialog);
        if (dialog && dialog->IsModal())
            return wxWindow::FindWindowByName(wxString::FromUTF8(id.c_str()), dialog);
    }
    return nullptr;
}

std::string labelOf(const std::string& id)
{
    return withControl<std::string>(id, [](wxWindow& control) { return control.GetLabel().utf8_string(); });
}

std::string choiceOf(const std::string& id)
{
    return withControl<std::string>(id, [](wxWindow& control) {
        auto* choice = wxDynamicCast(&control, wxChoice);
        if (!choice)
            return std::string("<not a pop-up>");
        std::string shown;
        for (unsigned i = 0; i < choice->GetCount(); ++i)
            shown += choice->GetString(i).utf8_string() + "|";
        return shown + " selected " + choice->GetStringSelection().utf8_string();
    });
}

void clickAt(const wxPoint& point)
{
    moveAndClick({std::to_string(point.x), std::to_string(point.y)});
}

void click(const std::string& id)
{
    clickAt(withControl<wxPoint>(id, [](wxWindow& control) {
        const wxRect rect = control.GetScreenRect();
        return rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2);
    }));
}

void waitUntil(const std::string& id, const std::function<bool(wxWindow&)>& condition, const std::string& what)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Only the condition is waited for: a missing control makes withControl() throw at once.
    while (!withControl<bool>(id, condition)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("timed out waiting until " + what);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void focusModalWindow(const std::string& anyControl, const std::string& title)
{
    waitUntil(
        anyControl, [](wxWindow& control) { return control.IsShownOnScreen(); }, "the window shows");
    xdotool({"windowfocus", "--sync", findWindow(title)});
}

} // namespace orvane::test
