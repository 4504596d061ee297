// Window tests need a display. Where none came up they are skipped, except
// under CI (the environment variable CI set), which starts Xvfb for them: a
// missing display there is a fault of the run, so they fail.
#ifndef ORVANE_TEST_SUPPORT_DISPLAY_H
#define ORVANE_TEST_SUPPORT_DISPLAY_H

#include <cstdlib>

#include <gtest/gtest.h>

namespace orvane::test {

inline bool runByCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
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
