#pragma once
// The real wx toolkit under a display, and xdotool to act as the user. The
// toolkit is opened once per test program; without DISPLAY the tests skip.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <wx/window.h>

#include <ui/WxToolkit.h>

#include "TestWindowSpec.h"
#include "support/display.h"

namespace orvane::test {

class WxTest : public ::testing::Test {
protected:
    void SetUp() override;
    static ui::WxToolkit& toolkit();
};

// Waits for a visible window of this process whose title is exactly title;
// answers its id.
std::string findWindow(const std::string& title);
bool windowVisible(const std::string& title);

// Runs fn on the main thread and waits for it.
void onMain(const std::function<void()>& fn);

// Main thread: the running modal dialog's control with this id, or nullptr.
wxWindow* findControl(const std::string& id);

// Runs fn on the control, on the main thread; throws when there is none.
template <typename Result>
Result withControl(const std::string& id, const std::function<Result(wxWindow&)>& fn)
{
    Result result{};
    bool found = false;
    onMain([&] {
        if (wxWindow* control = findControl(id)) {
            found = true;
            result = fn(*control);
        }
    });
    if (!found)
        throw std::runtime_error("no control \"" + id + "\" in a modal window");
    return result;
}

std::string labelOf(const std::string& id);
// A pop-up list's entries, each followed by "|", then " selected " and the
// selected entry.
std::string choiceOf(const std::string& id);
// Clicks with the mouse at a screen point, or in the middle of a control.
void clickAt(const wxPoint& point);
void click(const std::string& id);
// Waits, 10 seconds at most, until the control answers true.
void waitUntil(const std::string& id, const std::function<bool(wxWindow&)>& condition, const std::string& what);
// Waits for the modal window on screen and gives it the focus.
void focusModalWindow(const std::string& anyControl, const std::string& title = "");

// Acts as the user on a thread of its own while the main thread sits in a
// modal loop. A failing step is recorded and ends every modal session, so a
// broken test fails instead of hanging.
class UserThread {
public:
    explicit UserThread(std::function<void()> steps);
    ~UserThread();
    UserThread(const UserThread&) = delete;
    UserThread& operator=(const UserThread&) = delete;

    // Joins the thread; answers the failure, empty when none.
    std::string finish();

private:
    std::string error_;
    std::thread thread_;
};

} // namespace orvane::test
