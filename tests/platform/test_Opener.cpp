/*
 * Checks how a file or address is handed to xdg-open by letting a shell script of that name, first
 * on PATH, write down what it was started with. Each test calls openWithDefaultApp and then polls
 * for the script's record, because the script runs in a process of its own. The record is split
 * into fields that show the arguments, the inherited descriptors and the ignored signals. The
 * failure case points PATH at an empty folder instead.
 */
#include "platform/Opener.h"

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// A descriptor number the agent might hold open, checked in the child.
constexpr int kInheritableFd = 77;

// A fake xdg-open first on PATH. It records, each ended by a NUL: its process
// id, whether descriptor 77 is open, its ignored-signal mask, then every
// argument; the record appears at once, complete.
class OpenerTest : public ::testing::Test {
protected:
    OpenerTest()
    {
        const std::string record = bin / "record";
        const std::string fake = bin / "xdg-open";
        // The script writes to a ".tmp" name and renames it at the end, so a reader that sees
        // "record" never finds half of it.
        orvane::test::writeFile(fake,
                                "#!/bin/sh\n"
                                "{\n"
                                "  printf '%s\\0' \"$$\"\n"
                                "  if [ -e /proc/$$/fd/" +
                                    std::to_string(kInheritableFd) +
                                    " ]; then printf 'open\\0'; else printf 'closed\\0'; fi\n"
                                    "  printf '%s\\0' \"$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)\"\n"
                                    "  for argument in \"$@\"; do printf '%s\\0' \"$argument\"; done\n"
                                    "} > '" +
                                    record +
                                    ".tmp'\n"
                                    "mv '" +
                                    record + ".tmp' '" + record + "'\n");
        // The owner needs execute permission, or the script could not be started through PATH.
        fs::permissions(fake, fs::perms::owner_all);
        // The system folders stay on PATH because the script itself calls sed and mv.
        env.set("PATH", bin.path() + ":/usr/bin:/bin");
    }

    struct Record {
        std::string pid;
        std::string fd;
        std::string ignoredSignals;
        std::vector<std::string> arguments;
    };

    // Gives nothing when the record does not appear in time or lacks its three fixed fields; a
    // record without arguments is still valid.
    std::optional<Record> waitForRecord()
    {
        const fs::path path = bin / "record";
        if (!orvane::test::waitUntil([&] { return fs::exists(path); }))
            return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        std::vector<std::string> fields;
        // Splitting at NUL keeps spaces, quotes and newlines inside an argument intact, and the
        // final NUL adds no empty field.
        for (std::string field; std::getline(in, field, '\0');)
            fields.push_back(field);
        if (fields.size() < 3)
            return std::nullopt;
        return Record{fields[0], fields[1], fields[2], {fields.begin() + 3, fields.end()}};
    }

    orvane::test::TempDir bin;
    orvane::test::ScopedEnv env;
};

TEST_F(OpenerTest, PassesTheTextAsOneArgumentWithoutAShellAndReapsTheChild)
{
    const std::string injected = bin / "injected";
    // A shell would split this text at the spaces, run touch after the semicolon or expand the
    // substitution. Either touch would create the "injected" file, whose absence is checked below.
    const std::string text = "/tmp/My Files/report 1.pdf; touch " + injected + " $(touch " + injected + ") 'x\"";

    ASSERT_TRUE(platform::openWithDefaultApp(text));
    const std::optional<Record> record = waitForRecord();

    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments, std::vector<std::string>{text});
    EXPECT_FALSE(fs::exists(injected));
    // A child left unreaped would stay in /proc as a zombie.
    EXPECT_TRUE(orvane::test::waitUntil([&] { return !fs::exists("/proc/" + record->pid); }));
}

TEST_F(OpenerTest, ChildGetsNoneOfOurDescriptorsAndDefaultSignals)
{
    const int file = ::open("/dev/null", O_RDONLY); // no O_CLOEXEC, as a careless caller would
    ASSERT_GE(file, 0);
    // A descriptor made by dup2 does not carry the close-on-exec flag, so 77 would survive into
    // the child unless it is closed on purpose.
    ASSERT_EQ(::dup2(file, kInheritableFd), kInheritableFd);
    // Ignored signals stay ignored across exec, whereas handlers are reset to the default, so
    // SIG_IGN is the setting that could leak into the child.
    const auto previousPipeHandler = std::signal(SIGPIPE, SIG_IGN);

    const bool started = platform::openWithDefaultApp("https://bank.example/");
    // The handler and descriptors are put back before the first assertion on the result, since a
    // failing ASSERT leaves the test at once.
    std::signal(SIGPIPE, previousPipeHandler);
    ::close(kInheritableFd);
    ::close(file);
    ASSERT_TRUE(started);
    const std::optional<Record> record = waitForRecord();

    ASSERT_TRUE(record);
    EXPECT_EQ(record->fd, "closed");
    // SigIgn is a hexadecimal mask in which signal n has bit n - 1. SIGPIPE is 13 on Linux, so the
    // bit tested is 0x1000.
    const unsigned long long ignored = std::stoull(record->ignoredSignals, nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << "SigIgn " << record->ignoredSignals;
}

TEST_F(OpenerTest, FalseWhenXdgOpenCannotBeStarted)
{
    orvane::test::TempDir empty;
    // This replaces the whole PATH, so neither the fake nor an installed xdg-open can be found.
    env.set("PATH", empty.path());

    EXPECT_FALSE(platform::openWithDefaultApp("/tmp/report.pdf"));
}

} // namespace
