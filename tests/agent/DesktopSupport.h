#pragma once
// A display of a test's own (Xvfb) and xdotool's hands on the agent's windows.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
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

// The id of a visible window of the process with exactly that title, or
// empty when none shows up in time. Titles are read one by
// one: xdotool's --name cannot match the UTF-8 titles GTK sets.
inline std::string findWindow(pid_t pid, const std::string& title)
{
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

// Points the test and the agents it starts at the display and at a home
// folder of the test's own.
inline void useDisplayAndHome(const PrivateDisplay& display, const std::string& home)
{
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
}

} // namespace orvane::test
