#pragma once
// A display of a test's own (Xvfb) and xdotool's hands on the agent's windows.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "AgentTestSupport.h"
#include "support/display.h"

extern char** environ;

namespace orvane::test {

// An Xvfb server for this test alone, so no other test's keystrokes or
// windows get in the way.
class PrivateDisplay {
public:
    PrivateDisplay()
    {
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
        std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"};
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
    ~PrivateDisplay()
    {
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
    static std::string readNumber(int fd)
    {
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

inline const std::vector<std::string> kDesktop = {"LANG=C.UTF-8", "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"};

// The ids of the process's visible windows.
inline std::vector<std::string> visibleWindows(pid_t pid)
{
    const CommandResult ids = runCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, "", 15s);
    std::vector<std::string> windows;
    std::istringstream lines(ids.out);
    for (std::string id; std::getline(lines, id);)
        windows.push_back(id);
    return windows;
}

// The id of a visible window of the process with exactly that title, or
// empty when none shows up in time. Titles are read one by
// one: xdotool's --name cannot match the UTF-8 titles GTK sets.
inline std::string findWindow(pid_t pid, const std::string& title)
{
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
        for (const std::string& id : visibleWindows(pid)) {
            const CommandResult name = runCommand({"xdotool", "getwindowname", id}, "", 15s);
            if (name.out == title + "\n")
                return id;
        }
        std::this_thread::sleep_for(50ms);
    }
    return "";
}

// The visible window of the process with this title, given the focus;
// empty when none shows up.
inline std::string focusWindow(pid_t pid, const std::string& title)
{
    const std::string window = findWindow(pid, title);
    if (!window.empty())
        xdotool({"windowfocus", "--sync", window});
    return window;
}

// True once the window is no longer shown among the process's visible
// windows (within 20 s).
inline bool waitUntilGone(pid_t pid, const std::string& window)
{
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
        const std::vector<std::string> windows = visibleWindows(pid);
        if (std::find(windows.begin(), windows.end(), window) == windows.end())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The width and height of a window.
inline std::pair<int, int> windowSize(const std::string& window)
{
    std::istringstream shell(xdotool({"getwindowgeometry", "--shell", window}));
    std::pair<int, int> size;
    for (std::string line; std::getline(shell, line);) {
        if (line.rfind("WIDTH=", 0) == 0)
            size.first = std::stoi(line.substr(6));
        else if (line.rfind("HEIGHT=", 0) == 0)
            size.second = std::stoi(line.substr(7));
    }
    return size;
}

inline void clickIn(const std::string& window, int x, int y)
{
    xdotool({"mousemove", "--sync", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
}

// Clicks a point given from the lower right corner of the window.
inline void clickFromLowerRight(const std::string& window, int left, int up)
{
    const auto [width, height] = windowSize(window);
    clickIn(window, width - left, height - up);
}

// Picks a path in the GTK file chooser `chooser` of the process, which has
// the focus, as a person does: ctrl+L opens the location field and puts the
// focus there, the path is typed into it; Return takes a file, the
// chooser's select button (the last of its buttons, in the lower right
// corner) a folder. True once the chooser has gone.
inline bool pickInChooser(pid_t pid, const std::string& chooser, const std::string& path, bool folder)
{
    xdotool({"key", "--clearmodifiers", "ctrl+l"});
    // The chooser may still be reading its first folder, which resets the
    // field: the path is typed again over everything in it.
    for (int round = 0; round < 2; ++round) {
        xdotool({"key", "--clearmodifiers", "ctrl+a"});
        xdotool({"type", "--delay", "30", path});
    }
    if (folder)
        clickFromLowerRight(chooser, 50, 24);
    else
        xdotool({"key", "Return"});
    return waitUntilGone(pid, chooser);
}

// Points the test and the agents it starts at the display and at a home
// folder of the test's own.
inline void useDisplayAndHome(const PrivateDisplay& display, const std::string& home)
{
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
}

} // namespace orvane::test
