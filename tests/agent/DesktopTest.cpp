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
#include "AppDelegate.h"
#include "ChildAgent.h"
#include "RecordingLifecycle.h"

extern char** environ;

namespace agent_test {
namespace {

using agent_interface::kLogWindowTitle;

// An Xvfb server for this test alone, so no other test's keystrokes or
// windows get in the way.
class PrivateDisplay {
public:
    PrivateDisplay() {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        UniqueFd readEnd(ready[0]);
        UniqueFd writeEnd(ready[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Xvfb writes the display's number to descriptor 3 once it accepts clients.
        posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1024x768x24"};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        writeEnd.reset();
        if (pid_ > 0)
            name_ = readNumber(readEnd.get());
    }
    ~PrivateDisplay() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // ":N", or empty when Xvfb did not start.
    const std::string& name() const { return name_; }

private:
    static std::string readNumber(int fd) {
        std::string number;
        char c = 0;
        pollfd wait{fd, POLLIN, 0};
        while (::poll(&wait, 1, 20000) == 1 && ::read(fd, &c, 1) == 1 && c != '\n')
            number += c;
        return number.empty() || c != '\n' ? "" : ":" + number;
    }

    pid_t pid_ = -1;
    std::string name_;
};

const std::vector<std::string> kDesktop = {"LANG=C.UTF-8", "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"};

std::string xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult result = runCommand(argv, "", 15s);
    if (result.exitCode != 0)
        throw std::runtime_error("xdotool " + args.at(0) + " failed: " + result.err);
    return result.out;
}

// The id of a visible window of the process with exactly that title, or
// empty when none shows up in time. Titles are read one by
// one: xdotool's --name cannot match the UTF-8 titles GTK sets.
std::string findWindow(pid_t pid, const std::string& title) {
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
        const CommandResult ids =
            runCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, "", 15s);
        std::istringstream lines(ids.out);
        for (std::string id; std::getline(lines, id);) {
            const CommandResult name = runCommand({"xdotool", "getwindowname", id}, "", 15s);
            if (name.out == title + "\n")
                return id;
        }
        std::this_thread::sleep_for(50ms);
    }
    return "";
}

class AgentDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (display.name().empty())
            GTEST_SKIP() << "no display: is Xvfb installed?";
        ::setenv("DISPLAY", display.name().c_str(), 1);
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() + "/.config").c_str(), 1);
        makeSettings(settings);
        ASSERT_FALSE(portAccepts(kPort));
    }

    // Clicks the middle of a control of the agent's log window, placed as
    // the agent lays it out (frames count from the lower left corner).
    static void click(const std::string& window, const std::string& control) {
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

TEST_F(AgentDesktopTest, LineCountSetFromTheLogWindowWhilePagesAreServed) {
    ChildAgent agent(home.path() + "/agent", kDesktop);
    ASSERT_TRUE(agent.waitForLog("資料接收及處理程序已啟動")) << agent.log();
    const std::string logWindow = findWindow(agent.pid(), kLogWindowTitle);
    ASSERT_FALSE(logWindow.empty()) << agent.log();
    EXPECT_TRUE(pageServed());

    click(logWindow, "viewSetting");
    const std::string settingsWindow = findWindow(agent.pid(), "自訂選項");
    ASSERT_FALSE(settingsWindow.empty());
    xdotool({"windowfocus", "--sync", settingsWindow});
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

TEST_F(AgentDesktopTest, RestartRunsTheAgentAgainOnTheSamePortAndQuitEndsIt) {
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
} // namespace agent_test
