// The OrvaneAgent program on a display of its own (Xvfb), driven with
// xdotool as a user would: the display has no status tray, so the log window
// offers the commands. Skipped without Xvfb.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "AgentInterface.h"
#include "AgentTestSupport.h"
#include "DesktopSupport.h"
#include "AppDelegate.h"
#include "ChildAgent.h"
#include "RecordingLifecycle.h"
#include "support/display.h"

extern char** environ;

namespace orvane::test {
namespace {

using agent_interface::kLogWindowTitle;

class AgentDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_DISPLAY(!display.name().empty(), "no display: is Xvfb installed?");
        useDisplayAndHome(display, home.path());
        makeSettings(settings);
        ASSERT_FALSE(portAccepts(kPort));
    }

    // Clicks the middle of a control of the agent's log window, placed as
    // the agent lays it out (frames count from the lower left corner).
    static void click(const std::string& window, const std::string& control)
    {
        RecordingLifecycle unused;
        AppDelegate layout(unused); // on the headless toolkit: only the layout
        const ui::Rect frame = layout.window().control(control).frame;
        const int height = layout.window().spec().content.height;
        xdotool({"mousemove", "--window", window, std::to_string(frame.x + frame.width / 2),
                 std::to_string(height - frame.y - frame.height / 2), "click", "1"});
    }

    bool pageServed() { return isSessionToken(tokenOf(curlPostForm(settings + "/ca.crt", "InitDLL=pkcs11"))); }

    PrivateDisplay display;
    TempDir home;
    const std::string settings = home.path() + "/.config/orvane-agent";
};

TEST_F(AgentDesktopTest, LineCountSetFromTheLogWindowWhilePagesAreServed)
{
    ChildAgent agent(home.path() + "/agent", kDesktop);
    ASSERT_TRUE(agent.waitForLog("資料接收及處理程序已啟動")) << agent.log();
    const std::string logWindow = findWindow(agent.pid(), kLogWindowTitle);
    ASSERT_FALSE(logWindow.empty()) << agent.log();
    EXPECT_TRUE(pageServed());

    click(logWindow, "viewSetting");
    const std::string settingsWindow = findWindow(agent.pid(), "自訂選項");
    ASSERT_FALSE(settingsWindow.empty());
    xdotool({"windowfocus", "--sync", settingsWindow});
    // Into the count field ({130, 60, 100, 20} of a window 100 high) first:
    // keys sent before the window has put its focus there would be lost.
    xdotool({"mousemove", "--window", settingsWindow, "180", "30", "click", "1"});
    xdotool({"key", "--clearmodifiers", "ctrl+a", "BackSpace"});
    xdotool({"type", "--delay", "30", "abc"});
    // The settings window is modal, and pages are still answered.
    EXPECT_TRUE(pageServed());
    xdotool({"type", "--delay", "30", "50"});
    xdotool({"key", "Return"});

    EXPECT_TRUE(agent.waitForLog("重新指定作業記錄行數為 50")) << agent.log();
    // The letters never reached the field.
    EXPECT_NE(agent.log().find("lineFieldChanged: stringValue = 50\n"), std::string::npos) << agent.log();
    EXPECT_TRUE(pageServed());

    // The log records card data: its folder and files are the user's alone.
    const std::string basic = agent.logFolder() + "/BasicAgent";
    EXPECT_EQ(permissionsOf(basic), 0700u);
    for (const auto& file : std::filesystem::directory_iterator(basic))
        EXPECT_EQ(permissionsOf(file.path()), 0600u) << file.path();
}

TEST_F(AgentDesktopTest, RestartRunsTheAgentAgainOnTheSamePortAndQuitEndsIt)
{
    ChildAgent agent(home.path() + "/agent", kDesktop);
    ASSERT_TRUE(agent.waitForLog("資料接收及處理程序已啟動")) << agent.log();
    const std::string before = findWindow(agent.pid(), kLogWindowTitle);
    ASSERT_FALSE(before.empty()) << agent.log();

    click(before, "restartAgent");
    ASSERT_TRUE(agent.waitForLogCount("資料接收及處理程序已啟動, port=45500", 2)) << agent.log();
    EXPECT_TRUE(agent.running());
    EXPECT_EQ(agent.log().find("失敗(使用中)"), std::string::npos) << agent.log();
    EXPECT_TRUE(pageServed());

    // The old run's windows went with its display connection.
    const std::string after = findWindow(agent.pid(), kLogWindowTitle);
    ASSERT_FALSE(after.empty()) << agent.log();
    click(after, "closeAgent");
    EXPECT_EQ(agent.waitForExit(), 0);
    EXPECT_FALSE(portAccepts(kPort));
}

} // namespace
} // namespace orvane::test
