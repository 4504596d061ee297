// The shell's start-up on the scripted toolkit, with a home that has the
// debug folder but no TLS setting, so the server thread starts and gives up
// without taking the port. Each test waits for that thread to end before the
// delegate it uses goes.
#include <filesystem>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include <platform/MainThread.h>
#include <ui/ScriptedToolkit.h>

#include "AgentInterface.h"
#include "AgentTestSupport.h"
#include "AppDelegate.h"
#include "RecordingLifecycle.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

class ShellStartupTest : public ::testing::Test {
protected:
    ShellStartupTest()
    {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() + "/.config").c_str(), 1);
        std::filesystem::create_directories(home.path() + "/.zela/ZELAAgent");
        const std::size_t threads = threadCount();
        delegate.applicationDidFinishLaunching();
        // The server thread logs its way to the missing setting, then ends.
        serverGaveUp = waitFor([&] { return logText().find("執行 loadCertificate() 失敗") != std::string::npos; }) &&
                       waitFor([&] { return threadCount() == threads; });
    }

    void SetUp() override { ASSERT_TRUE(serverGaveUp) << logText(); }

    static std::size_t threadCount()
    {
        const std::filesystem::directory_iterator tasks("/proc/self/task");
        return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
    }

    std::string logText() { return delegate.window().text(agent_interface::kLogText); }
    // Runs the main loop until the condition holds.
    static bool waitFor(const std::function<bool()>& condition)
    {
        const auto deadline = Clock::now() + 10s;
        while (!condition()) {
            if (Clock::now() > deadline)
                return false;
            platform::RunLoop::shared().runFor(20ms);
        }
        return true;
    }

    TempDir home;
    ui::ScriptedToolkit toolkit;
    RecordingLifecycle lifecycle;
    AppDelegate delegate{lifecycle};
    bool serverGaveUp = false;
};

TEST_F(ShellStartupTest, StartsInOrderWithTheFileLogOnAndTheServerThread)
{
    const std::string text = logText();
    const std::vector<std::string> inOrder = {"設定元件檢察 Timeout 時間 600 分鐘", "OrvaneAgentAgent 已啟動",
                                              "begin startServer()", "執行 loadCertificate() 失敗"};
    std::size_t at = 0;
    for (const std::string& line : inOrder) {
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << text;
    }
    EXPECT_EQ(timeInterval, 600);

    // The debug folder existed: the switch is on everywhere and lines go to the day's file.
    EXPECT_TRUE(delegate.loggerState());
    EXPECT_TRUE(delegate.window().isChecked(agent_interface::kLoggerStateBox));
    ASSERT_NE(delegate.statusItem(), nullptr);
    EXPECT_TRUE(delegate.statusItem()->menu().isChecked(agent_interface::kLoggerStateItem));
    std::string files;
    for (const auto& entry : std::filesystem::directory_iterator(home.path() + "/.zela/ZELAAgent/BasicAgent"))
        files += readFile(entry.path());
    EXPECT_NE(files.find("] OrvaneAgentAgent 已啟動\n"), std::string::npos) << files;

    // No tray here: the log window stands in for the status item.
    EXPECT_NE(toolkit.shownWindow(agent_interface::kLogWindowTitle), nullptr);
}

TEST_F(ShellStartupTest, WatchdogRunsEvery6000Seconds)
{
    const std::string count = "執行中的中介子程式數量 ： 0";
    delegate.clearLogger();
    toolkit.advance(5999s);
    EXPECT_EQ(logText().find(count), std::string::npos);
    toolkit.advance(1s);
    EXPECT_NE(logText().find(count), std::string::npos);
    delegate.clearLogger();
    toolkit.advance(6000s);
    EXPECT_NE(logText().find(count), std::string::npos);
}

TEST_F(ShellStartupTest, MenuCommands)
{
    ui::Menu& menu = delegate.statusItem()->menu();
    menu.activate(agent_interface::kLoggerStateItem);
    EXPECT_FALSE(delegate.loggerState());
    EXPECT_FALSE(delegate.window().isChecked(agent_interface::kLoggerStateBox));
    menu.activate(agent_interface::kLoggerStateItem);
    EXPECT_TRUE(delegate.loggerState());

    menu.activate("closeLogger");
    EXPECT_EQ(toolkit.shownWindow(agent_interface::kLogWindowTitle), nullptr);
    menu.activate("viewLogger");
    EXPECT_NE(toolkit.shownWindow(agent_interface::kLogWindowTitle), nullptr);

    toolkit.whenModal([](ui::ScriptedWindow& hands) {
        EXPECT_EQ(hands.title(), "關於 安控中介軟體");
        hands.click("confirmButton");
    });
    menu.activate("viewAbout");
    toolkit.whenModal([](ui::ScriptedWindow& hands) {
        hands.paste("editLinesField", "30");
        hands.pressReturn("editLinesField");
    });
    menu.activate("viewSetting");
    EXPECT_EQ(logLineNum, 30);
    logLineNum = 100;
    EXPECT_EQ(toolkit.scriptsLeft(), 0u);

    menu.activate("closeAgent");
    EXPECT_EQ(*lifecycle.events, std::vector<std::string>{"terminate 0"});
}

} // namespace
} // namespace orvane::test
