// The command line as a real process, without a display: the verbs that
// need no window, argument errors, and how dialog verbs answer when no window
// can be shown.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <iterator>

#include <gtest/gtest.h>

#include "DialoghostDriver.h"
#include "support/files.h"

namespace {

using orvane::test::Answer;
using orvane::test::Dialoghost;

// Runs without a display; the run log follows the error output.
Answer runHeadless(const std::vector<std::string>& args)
{
    Dialoghost program(args, false);
    Answer answer = program.wait();
    // The log is read only after wait(), when the program has ended and written its last line. The
    // marker lets one string carry both texts.
    answer.err += "\n--run log--\n" + program.runLog();
    return answer;
}

// Needs an answer from runHeadless, which puts the marker in. The 12 is the length of the marker
// with its line break.
std::string runLogOf(const Answer& answer)
{
    return answer.err.substr(answer.err.find("--run log--\n") + 12);
}

// The lower-case wxtestpass shows that verbs are matched by case, and the last two rows give
// wxTestSelectCert three and five arguments.
TEST(VerbTable, NoVerbOrUnknownVerbAnswers5001AndLogsDone)
{
    // wxTestSelectCert is a verb only with exactly four arguments.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{},
                                               {"wxTestNothing"},
                                               {"wxtestpass", "0", "2"},
                                               {"wxTestSelectCert", "m", "1", "00"},
                                               {"wxTestSelectCert", "m", "1", "00", "1", "x"}}) {
        const Answer answer = runHeadless(args);
        EXPECT_EQ(answer.out, "5001") << (args.empty() ? "(none)" : args[0]);
        // The process itself succeeds here; only the printed code tells that no verb ran.
        EXPECT_EQ(answer.status, 0);
        EXPECT_EQ(runLogOf(answer), "[124]Done\n");
    }
}

// These answers end in a line break and set the exit status, unlike the one for an unknown verb,
// and the run stops before the closing log line.
TEST(VerbTable, MissingArgumentsAnswer5005AtOnce)
{
    struct Case {
        std::vector<std::string> args;
        std::string log; // the verb's own run-log line, written before the check
    };
    // An empty log means that the verb checks its arguments before it writes anything. The last
    // three rows vary one hex text: cut to 15 digits, ending in a G, and whole but with a count of
    // 2 that it does not fill.
    const Case cases[] = {
        {{"wxTestShowTip"}, ""},
        {{"wxTestPass"}, "[38][==wxTestPass==]\n"},
        {{"wxTestPass", "0"}, "[38][==wxTestPass==]\n"},
        {{"wxTestCHPass", "0"}, "[47][==wxTestCHPass==]\n"},
        {{"wxTestSelectFile"}, ""},
        {{"wxTestCaptcha", "7"}, "[65][==wxTestCaptcha==]\n"},
        {{"wxTestGenerateTAC", "a", "1"}, ""},
        {{"wxTestSelect", "00"}, ""},
        {{"wxTestShowCert"}, ""},
        {{"wxTestDeviceDetect", "5"}, "[100][==wxTestDeviceDetect==]\n"},
        // Checked before the display is: a count below 1, and a list that
        // does not decode or parse.
        {{"wxTestSelectCert", "m", "0", "00", "1"}, "[77][==wxTestSelectCert==]\n"},
        {{"wxTestSelectCert", "m", "-3", "00", "1"}, "[77][==wxTestSelectCert==]\n"},
        {{"wxTestSelectCert", "m", "1", "5B41", "1"}, "[77][==wxTestSelectCert==]\n"},
        {{"wxTestSelectCert", "m", "1", "5B415D315D325D3", "1"}, "[77][==wxTestSelectCert==]\n"},
        {{"wxTestSelectCert", "m", "1", "5B415D315D325D3G", "1"}, "[77][==wxTestSelectCert==]\n"},
        {{"wxTestSelectCert", "m", "2", "5B415D315D325D33", "1"}, "[77][==wxTestSelectCert==]\n"},
    };
    for (const Case& c : cases) {
        const Answer answer = runHeadless(c.args);
        EXPECT_EQ(answer.out, "5005\n") << c.args[0];
        // An exit status keeps only the low eight bits: 5005 is 19 * 256 + 141, so the shell sees
        // 141.
        EXPECT_EQ(answer.status, 5005 & 0xFF) << c.args[0];
        EXPECT_EQ(runLogOf(answer), c.log) << c.args[0]; // no Done line
    }
}

TEST(VerbTable, VersionAndTacNeedNoWindow)
{
    const Answer version = runHeadless({"wxTestGetVersion"});
    EXPECT_EQ(version.out, "1.0.18.612");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(runLogOf(version), "[124]Done\n");

    // With its third argument the verb answers 0; with two it gave 5005 above.
    const Answer tac = runHeadless({"wxTestGenerateTAC", "a", "1", "2"});
    EXPECT_EQ(tac.out, "0");
    EXPECT_EQ(tac.status, 0);
}

// The arguments are complete here, so the verbs get past the 5005 check and fail on the display
// instead.
TEST(VerbTable, DialogVerbsWithoutDisplayAnswer5001WithNullSlots)
{
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    // Each text a verb would return is printed as (null), so wxTestCHPass has two. The spacing
    // round the comma differs between verbs and is part of the expected answer, as is the 0 of
    // wxTestSelectCert.
    const Case cases[] = {
        {{"wxTestPass", "0", "2"}, "5001 , (null)"},
        {{"wxTestCHPass", "0", "2"}, "5001 , (null) , (null)"},
        {{"wxTestSelectFile", "0"}, "5001 , (null)"},
        {{"wxTestCaptcha", "7", "2"}, "5001"},
        {{"wxTestSelect", "41", "2"}, "5001,(null)"},
        {{"wxTestShowCert", "2"}, "5001"},
        {{"wxTestSelectCert", "m", "1", "615D315D325D33", "2"}, "5001 0"},
        {{"wxTestDeviceDetect", "3", "2"}, "5001"},
    };
    for (const Case& c : cases) {
        const Answer answer = runHeadless(c.args);
        EXPECT_EQ(answer.out, c.line) << c.args[0];
        // 5001 is 19 * 256 + 137, so the status is 137.
        EXPECT_EQ(answer.status, 5001 & 0xFF) << c.args[0];
        EXPECT_NE(answer.err.find("needs a display"), std::string::npos) << c.args[0];
    }
}

TEST(VerbTable, AnswersWhenTheRunLogCannotBeWritten)
{
    // A folder in the log's place cannot be opened for appending, not even by
    // root.
    Dialoghost program({"wxTestGetVersion"}, false,
                       [](const std::string& folder) { mkdir((folder + "/Dlghost_Log.txt").c_str(), 0700); });
    // Waits directly, since runHeadless takes no step to prepare the folder and would go on to
    // read a log that is a folder here.
    const Answer answer = program.wait();
    EXPECT_EQ(answer.out, "1.0.18.612");
    EXPECT_EQ(answer.status, 0);
}

TEST(VerbTable, RunLogIsCreatedPrivateAndNeverFollowsALink)
{
    // The missing arguments do not matter: this verb writes its log line before it checks them, so
    // the file exists afterwards.
    Dialoghost fresh({"wxTestPass"}, false);
    fresh.wait();
    struct stat info {};
    ASSERT_EQ(stat(fresh.folder().file("Dlghost_Log.txt").c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    Dialoghost linked({"wxTestGetVersion"}, false, [](const std::string& folder) {
        std::ofstream(folder + "/target") << "kept\n";
        // A failed ASSERT leaves only this lambda, not the test; the checks below still run.
        ASSERT_EQ(symlink((folder + "/target").c_str(), (folder + "/Dlghost_Log.txt").c_str()), 0);
    });
    EXPECT_EQ(linked.wait().out, "1.0.18.612");
    // The link's target must keep its exact text, so neither appending to it nor emptying it would
    // pass.
    EXPECT_EQ(orvane::test::readFile(linked.folder().file("target")), "kept\n");
}

} // namespace
