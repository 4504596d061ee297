// Window tests need a display. Where none came up they are skipped, except
// under CI (the environment variable CI set), which starts Xvfb for them: a
// missing display there is a fault of the run, so they fail.
#ifndef ORVANE_TEST_SUPPORT_DISPLAY_H
#define ORVANE_TEST_SUPPORT_DISPLAY_H

#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"

namespace orvane::test {

inline bool runByCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

// What xdotool prints for the arguments, given 15 s at most;
// std::runtime_error when it fails (as a search that matches nothing does).
inline std::string xdotool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult result = runCommand(argv, "", std::chrono::seconds(15));
    if (result.exitCode != 0)
        throw std::runtime_error("xdotool " + (args.empty() ? std::string() : args[0]) + " failed: " + result.err);
    return result.out;
}

// Moves the pointer to `where` (xdotool's "x y" or "--window id x y"), waits
// until it is there and clicks. A synced move to where the pointer already
// stands never ends (xdotool waits for it to leave), and the display keeps
// the pointer where the last test left it: it first goes to the corner.
inline void moveAndClick(const std::vector<std::string>& where)
{
    xdotool({"mousemove", "0", "0"});
    std::vector<std::string> args = {"mousemove", "--sync"};
    args.insert(args.end(), where.begin(), where.end());
    args.insert(args.end(), {"click", "1"});
    xdotool(args);
}

// How long a window may take to show up: a program built with the
// sanitizers takes long to start on a busy machine.
constexpr std::chrono::seconds kWindowDeadline{60};

// The visible windows of the process, as ids with their titles (xdotool's
// --name cannot match the UTF-8 titles GTK sets, so titles are read one by
// one).
std::vector<std::pair<std::string, std::string>> visibleWindows(pid_t pid);

// The id of a visible window of the process with exactly this title, once
// one shows up; empty when none did within `within`.
std::string findWindow(pid_t pid, const std::string& title,
                       std::chrono::steady_clock::duration within = kWindowDeadline);

} // namespace orvane::test

// In SetUp or a test body: ends the test when `available` is false, as a
// failure under CI and as a skip elsewhere.
#define ORVANE_REQUIRE_DISPLAY(available, why)                                            \
    do {                                                                                  \
        if (!(available)) {                                                               \
            if (::orvane::test::runByCi())                                                \
                FAIL() << (why) << " (CI is set: the run should have started a display)"; \
            else                                                                          \
                GTEST_SKIP() << (why);                                                    \
        }                                                                                 \
    } while (false)

#endif
