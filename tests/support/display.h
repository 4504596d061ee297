// Window tests need a display. Where none came up they are skipped, except
// under CI (the environment variable CI set), which starts Xvfb for them: a
// missing display there is a fault of the run, so they fail.
#ifndef ORVANE_TEST_SUPPORT_DISPLAY_H
#define ORVANE_TEST_SUPPORT_DISPLAY_H

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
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
