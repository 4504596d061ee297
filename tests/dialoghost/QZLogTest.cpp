/*
 * Checks the log through its public calls and then through the files it leaves on disk. The log's
 * settings are shared by the whole process and can be initialised once, so the fixture resets them
 * around each test and moves into a temporary folder where relative log names land. Expected file
 * names are built with today(), and withoutStamps strips the varying time from the lines so that
 * the rest can be compared exactly. The derived fixture adds an ini file in /tmp to test where
 * settings are read from and when they are refused.
 */
#include "log/QZLog.h"
#include "log/QZLogTesting.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using orvane::test::TempDir;


// Gives the local date as eight digits, the form that the log puts into its file names.
std::string today()
{
    const std::time_t now = std::time(nullptr);
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", std::localtime(&now));
    return date;
}

// Each test starts from an unconfigured log, in a folder of its own as the
// current directory (relative log names land there).
class QZLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Drops settings left by whatever ran earlier in this process; without it an initialise
        // call could be refused as already done.
        dialoghost::log::resetForTest();
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    void TearDown() override
    {
        // Leaves the temporary folder before dir_ is destroyed, which happens after TearDown.
        fs::current_path(previous_);
        dialoghost::log::resetForTest();
    }
    std::size_t filesHere() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator("."), {})); }

    TempDir dir_;
    fs::path previous_;
};

// Checks that every line starts with a time stamp "y-mm-dd hh:mm:ss (ms) "
// and gives the text with the stamps taken out.
std::string withoutStamps(const std::string& text)
{
    std::istringstream in(text);
    std::string line, rest;
    while (std::getline(in, line)) {
        int year, month, day, hour, minute, second, used = 0;
        unsigned long ms;
        // sscanf does not count %n, so a full match gives 7, and used stays 0 if the scan stops
        // before reaching it. The blank in front of %n also matches no blank at all, which is why
        // the character before the used position is checked separately.
        if (std::sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d (%lu) %n", &year, &month, &day, &hour, &minute, &second,
                        &ms, &used) != 7 ||
            used == 0 || line[static_cast<std::size_t>(used) - 1] != ' ')
            return "no time stamp: " + line;
        // Padding after short labels such as "INFO " survives, because the cut falls where the
        // stamp ends.
        rest += line.substr(static_cast<std::size_t>(used)) + "\n";
    }
    return rest;
}

TEST_F(QZLogTest, NothingIsWrittenUntilConfigured)
{
    // Level 5 is turned away by the level check. Level 0 passes it and then fails for want of a
    // file, so the two calls give different codes. A dump answers 0 even when it writes nothing.
    EXPECT_EQ(qzlog(5, "%s", "x"), QZLOG_LEVEL_OFF);
    EXPECT_EQ(qzlog(0, "%s", "x"), QZLOG_FILE_ERROR);
    qzlog_timestart();
    EXPECT_EQ(qzlog_timeend(2, "x"), QZLOG_LEVEL_OFF);
    EXPECT_EQ(qzlog_dump(5, "d", reinterpret_cast<const unsigned char*>("ab"), 2), 0);
    EXPECT_EQ(filesHere(), 0u);
}

TEST_F(QZLogTest, DateGoesBeforeTheLastDot)
{
    const struct {
        const char* given;
        std::string created;
    } cases[] = {
        {"app.log", "app_" + today() + ".log"},
        {"applog", "applog_" + today()},
        {"v1.2/app", "v1_" + today() + ".2/app"},
    };
    // The third name has its last dot in the folder part, so the date lands there: "v1.2/app" goes
    // to a folder "v1_<date>.2". The log does not create folders, so it must exist first.
    fs::create_directory("v1_" + today() + ".2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        // A second initialise without a reset would be refused.
        dialoghost::log::resetForTest();
        ASSERT_EQ(qzlog_initialize(c.given, 5), 0);
        ASSERT_EQ(qzlog(5, "hello %d", 7), 0);
        EXPECT_EQ(withoutStamps(orvane::test::readFile(c.created)), "DEBUG hello 7\n");
        struct stat info {};
        ASSERT_EQ(::stat(c.created.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST_F(QZLogTest, LevelsLabelsAndResults)
{
    ASSERT_EQ(qzlog_initialize("levels", 3), 0);
    // Both ways to initialise are refused once one has succeeded, and the first name stays in
    // force: the lines below are read from the "levels" file.
    EXPECT_EQ(qzlog_initialize("other", 5), QZLOG_ALREADY_INITIALISED);
    EXPECT_EQ(qzlog_init("s", "/nonexistent/x.ini"), QZLOG_ALREADY_INITIALISED);
    EXPECT_EQ(qzlog(4, "dropped"), QZLOG_LEVEL_OFF);
    EXPECT_EQ(qzlog(-1, "negative"), 0);
    // Level 6 lets the whole loop through. Levels outside 1 to 5, negative ones included, are
    // written with the label NONE.
    qzlog_setlevel(6);
    for (int level = 0; level <= 6; ++level)
        EXPECT_EQ(qzlog(level, "L%d", level), 0);
    EXPECT_EQ(withoutStamps(orvane::test::readFile("levels_" + today())),
              "NONE  negative\nNONE  L0\nFATAL L1\nERROR L2\nWARN  L3\nINFO  L4\nDEBUG L5\nNONE  L6\n");
}

TEST_F(QZLogTest, UnopenableFileLosesTheLine)
{
    // Initialising only stores the name, so the missing folder shows up at the first line written.
    ASSERT_EQ(qzlog_initialize("missing/folder.log", 5), 0);
    EXPECT_EQ(qzlog(1, "lost"), QZLOG_FILE_ERROR);
    qzlog_timestart();
    EXPECT_EQ(qzlog_timeend(1, "lost"), QZLOG_FILE_ERROR);
}

TEST_F(QZLogTest, DumpAndTimeCost)
{
    ASSERT_EQ(qzlog_initialize("d.log", 5), 0);
    const unsigned char bytes[] = {0x0a, 0xff, 0x01};
    // A dump line holds the label, the byte count and the bytes in upper-case hex, or "(null)"
    // when there are none. The call at level 6 answers 0 but must add no line.
    EXPECT_EQ(qzlog_dump(5, "key id", bytes, 3), 0);
    EXPECT_EQ(qzlog_dump(5, "none", nullptr, 0), 0);
    EXPECT_EQ(qzlog_dump(6, "above", bytes, 3), 0);
    qzlog_timestart();
    EXPECT_EQ(qzlog_timeend(4, "step %s", "one"), 0);
    const std::string text = withoutStamps(orvane::test::readFile("d_" + today() + ".log"));
    const std::string dumps = "DEBUG key id 3 0AFF01\nDEBUG none 0 (null)\n";
    const std::string timed = "INFO  step one TimeCost:";
    // This ASSERT also guards the next line, where substr would throw if the text were shorter
    // than the expected start.
    ASSERT_EQ(text.substr(0, dumps.size() + timed.size()), dumps + timed);
    const std::string cost = text.substr(dumps.size() + timed.size());
    EXPECT_LT(std::stoul(cost), 1000u);
    EXPECT_EQ(cost.back(), '\n');
}

class QZLogIniTest : public QZLogTest {
protected:
    // A private ini file in /tmp, named uniquely, removed afterwards.
    void SetUp() override
    {
        // The base set-up comes first, as it resets the log and enters the folder; TearDown undoes
        // things in the opposite order.
        QZLogTest::SetUp();
        // The process id keeps parallel runs from sharing one file in /tmp.
        bareName_ = "qzlog-test-" + std::to_string(::getpid()) + ".ini";
        sharedPath_ = "/tmp/" + bareName_;
        logPath_ = dir_.file("from-ini.log");
        writeIni(sharedPath_, 0600);
    }
    void TearDown() override
    {
        fs::remove(sharedPath_);
        QZLogTest::TearDown();
    }
    void writeIni(const std::string& path, mode_t mode)
    {
        std::ofstream(path) << "[Trace]\nLog File=" << logPath_ << "\nLog Level=5\n";
        // The mode is set explicitly because the one given at creation depends on the umask.
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    std::string configuredFile() const { return dir_.file("from-ini_" + today() + ".log"); }

    std::string bareName_, sharedPath_, logPath_;
};

TEST_F(QZLogIniTest, BareNameIsReadFromTmp)
{
    // "trace" finds the [Trace] section, as names compare without case. The current folder holds
    // no file of this name, so the settings can only have come from /tmp.
    EXPECT_EQ(qzlog_init("trace", bareName_.c_str()), 0);
    EXPECT_EQ(qzlog(5, "x"), 0);
    EXPECT_TRUE(fs::exists(configuredFile()));
}

TEST_F(QZLogIniTest, PathWithFolderIsReadAsGiven)
{
    const std::string path = dir_.file("own.ini");
    // 0644 is accepted here.
    writeIni(path, 0644);
    EXPECT_EQ(qzlog_init("Trace", path.c_str()), 0);
    EXPECT_EQ(qzlog(5, "x"), 0);
    EXPECT_TRUE(fs::exists(configuredFile()));
}

TEST_F(QZLogIniTest, SharedFileOthersCanWriteIsIgnored)
{
    // 0622 lets group and others write. The file is then treated like a missing one: code 101, and
    // neither its level nor its log name is taken over.
    ASSERT_EQ(::chmod(sharedPath_.c_str(), 0622), 0);
    EXPECT_EQ(qzlog_init("Trace", bareName_.c_str()), 101);
    EXPECT_EQ(qzlog(5, "x"), QZLOG_LEVEL_OFF);
    EXPECT_FALSE(fs::exists(configuredFile()));
}

TEST_F(QZLogIniTest, SharedFileOfAnotherUserIsIgnored)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    ASSERT_EQ(::chown(sharedPath_.c_str(), 65534, 65534), 0);
    EXPECT_EQ(qzlog_init("Trace", bareName_.c_str()), 101);
    // Raising the level by hand lets a line through, which then goes to the default file and shows
    // that the ini's log name was not used either.
    qzlog_setlevel(5);
    EXPECT_EQ(qzlog(5, "x"), 0);
    EXPECT_FALSE(fs::exists(configuredFile()));
}

TEST_F(QZLogIniTest, MissingKeysGiveTheDefaults)
{
    const std::string path = dir_.file("empty.ini");
    std::ofstream(path) << "[Other]\nLog Level=5\n";
    // The file exists but lacks the section, hence 102 and not 101. The level stays off until it
    // is set by hand.
    EXPECT_EQ(qzlog_init("Trace", path.c_str()), 102);
    EXPECT_EQ(qzlog(1, "x"), QZLOG_LEVEL_OFF);
    // The default name is relative here, with the date before its ".".
    qzlog_setlevel(1);
    EXPECT_EQ(qzlog(1, "x"), 0);
    EXPECT_TRUE(fs::exists("C:\\QZLog_" + today() + ".log"));
}

TEST_F(QZLogIniTest, NoIniGivesTheDefaults)
{
    EXPECT_EQ(qzlog_init("Trace", nullptr), 101);
    qzlog_setlevel(2);
    EXPECT_EQ(qzlog(2, "x"), 0);
    // A backslash is an ordinary character in a file name here, so the whole default name is one
    // file in the current folder.
    EXPECT_TRUE(fs::exists("C:\\QZLog_" + today() + ".log"));
}

} // namespace
