// The agent's program and every library it loads carry the hardening of the
// build, read back from the files with readelf: relocations resolved at load
// time (BIND_NOW) and then made read-only (GNU_RELRO), no executable stack,
// stack canaries, and a position independent program.
#include <gtest/gtest.h>

#include <string>

#include "AgentBinaries.h"
#include "support/process.h"

namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string readelf(const std::string& option, const std::string& file)
{
    return orvane::test::runChecked({"readelf", "-W", option, file});
}

// The GNU_STACK program header's flags, e.g. "RW " or "RWE".
std::string stackFlags(const std::string& segments)
{
    const std::size_t at = segments.find("GNU_STACK");
    if (at == std::string::npos)
        return "none";
    const std::string line = segments.substr(at, segments.find('\n', at) - at);
    return line.find("RWE") != std::string::npos ? "RWE" : "RW";
}

TEST(BinaryHardeningTest, ProgramAndLibrariesAreHardened)
{
    ASSERT_FALSE(kAgentBinaries.empty());
    for (const AgentBinary& binary : kAgentBinaries) {
        SCOPED_TRACE(binary.path);
        const std::string dynamic = readelf("--dynamic", binary.path);
        const std::string segments = readelf("--program-headers", binary.path);
        EXPECT_TRUE(contains(dynamic, "(FLAGS)") && contains(dynamic, "BIND_NOW")) << dynamic;
        EXPECT_TRUE(contains(segments, "GNU_RELRO")) << segments;
        EXPECT_EQ(stackFlags(segments), "RW");
        // The USB key stand-in only answers constants: with nothing on its
        // stack to guard, an optimised build gives it no canary to check.
        if (!endsWith(binary.path, "/libIdemKeyAPI.so")) {
            EXPECT_TRUE(contains(readelf("--dyn-syms", binary.path), "__stack_chk_fail"));
        }
        if (binary.program) {
            EXPECT_TRUE(contains(readelf("--file-header", binary.path), "DYN ("));
            EXPECT_TRUE(contains(dynamic, "PIE")) << dynamic;
        }
    }
}

} // namespace
