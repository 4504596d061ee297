// Every window the galleries show, in every language, on the real toolkit:
// each text fits its control, no two controls overlap, no text touches the
// window's edge, labels share a baseline with their values and selected rows
// can be read. The galleries do the measuring inside the toolkit
// (--check); a fault is one line of their standard error.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/display.h"
#include "support/process.h"
#include "support/scoped_env.h"

namespace orvane::test {
namespace {

class WindowLayout : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        ORVANE_REQUIRE_DISPLAY(display && *display, "no display (DISPLAY is not set)");
    }
};

TEST_P(WindowLayout, EveryWindowCanBeRead)
{
    ScopedEnv env;
    env.set("LANG", "C.UTF-8");
    env.set("GSETTINGS_BACKEND", "memory");
    env.set("NO_AT_BRIDGE", "1");
    env.set("LSAN_OPTIONS", "suppressions=" ORVANE_LSAN_SUPPRESSIONS ":print_suppressions=0");
    // Every window in every language under the sanitizers: on a busy machine
    // this takes minutes, so the deadline stays inside ctest's own.
    const CommandResult result = runCommand({GetParam(), "--check"}, "", std::chrono::minutes(14));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Galleries, WindowLayout, ::testing::Values(ORVANE_WINDOW_GALLERY, DIALOGHOST_GALLERY),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string(param.index == 0 ? "AgentWindows" : "DialoghostDialogs");
                         });

} // namespace
} // namespace orvane::test
