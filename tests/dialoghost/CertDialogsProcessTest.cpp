// The reader choice, the certificate choice and the certificate display as a
// real dialoghost process under the test display, driven with xdotool at the
// dialogs' fixed positions.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "DialoghostDriver.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/display.h"
#include "support/files.h"

namespace {

using orvane::test::Answer;
using orvane::test::Dialoghost;
using orvane::test::ScopedEnv;
using orvane::test::TempDir;

// Runs the real dialoghost program with one verb per run, works its windows by clicks and keys,
// and compares the answer line, the exit status and the traces with fixed text. A run goes in one
// order: the arguments start the process, window() finds the dialog by its title, clicks act on
// it, and wait() yields the Answer. Reader and certificate lists are passed as hex text built by
// hex(). An exit status holds only the low eight bits of a code, so 5070 is expected as 206 and
// 5005 as 141. The MessageFile tests add a recording viewer on PATH and a private folder.
class CertDialogs : public ::testing::Test {
protected:
    void SetUp() override { ORVANE_REQUIRE_DISPLAY(orvane::test::displayAvailable(), "no display"); }
};

// Two upper-case digits for each byte, so "A;" becomes "413B". The loop variable is unsigned
// because a negative char would widen to FFFFFFxx and be cut to "FF" by the three-byte buffer.
std::string hex(const std::string& text)
{
    std::string out;
    char digits[3];
    for (unsigned char c : text) {
        std::snprintf(digits, sizeof digits, "%02X", c);
        out += digits;
    }
    return out;
}

using orvane::test::readFile;

// Slot choice: OK and Close under the list.
constexpr std::pair<int, int> kSlotOk{78, 68};
constexpr std::pair<int, int> kSlotClose{173, 68};

TEST_F(CertDialogs, SlotChoiceAnswersTheChosenReader)
{
    // Three names of 8 characters and two semicolons give the length 26 expected in the trace
    // below.
    const std::string list = hex("Reader A;Reader B;Reader C");
    Dialoghost first({"wxTestSelect", list, "2"});
    first.window("Please select a reader");
    first.click(kSlotOk.first, kSlotOk.second);
    const Answer answer = first.wait();
    EXPECT_EQ(answer.line(), "0,Reader A");
    EXPECT_EQ(answer.status, 0);
    EXPECT_NE(answer.out.find("[dialoghost][65]DecReaderName = Reader A;Reader B;Reader C, DecReaderNameLen = 26\n"),
              std::string::npos)
        << answer.out;
    EXPECT_NE(answer.out.find("d_Select_rtn: 0\nSelected: Reader A\n"), std::string::npos) << answer.out;

    Dialoghost third({"wxTestSelect", list, "2"});
    third.window("Please select a reader");
    third.click(110, 30);
    // The list starts on Reader A, as the first run shows, so two Downs reach Reader C. Return
    // only settles the list; the dialog still waits for OK. The pause lets the list react to the
    // click before the keys arrive.
    orvane::test::xdotool({"sleep", "0.5", "key", "Down", "Down", "Return"});
    third.window("Please select a reader");
    third.click(kSlotOk.first, kSlotOk.second);
    EXPECT_EQ(third.wait().line(), "0,Reader C");

    Dialoghost closed({"wxTestSelect", list, "1"});
    closed.window("請選擇讀卡機");
    closed.click(kSlotClose.first, kSlotClose.second);
    const Answer none = closed.wait();
    // Closing keeps the comma but leaves the name empty, so a caller can split the line the same
    // way in both outcomes.
    EXPECT_EQ(none.line(), "5070,");
    EXPECT_EQ(none.status, 5070 & 0xFF);
    EXPECT_NE(none.out.find("d_Select_rtn: 5070\n"), std::string::npos);
    EXPECT_EQ(none.out.find("Selected:"), std::string::npos);
}

// Three hex digits cannot form whole bytes, so the list decodes to nothing. The dialog still
// appears, and OK answers 0 with an empty name rather than an error.
TEST_F(CertDialogs, SlotChoiceOfAnOddLengthListIsEmpty)
{
    Dialoghost program({"wxTestSelect", "414", "2"});
    program.window("Please select a reader");
    program.click(kSlotOk.first, kSlotOk.second);
    const Answer answer = program.wait();
    EXPECT_EQ(answer.line(), "0,");
    EXPECT_NE(answer.out.find("DecReaderName = (null), DecReaderNameLen = 0\n"), std::string::npos) << answer.out;
}

// Certificate choice: the grid's rows, OK, Close, and the open button.
constexpr int kGridRowX = 100;
// Middle of a grid row, counted from 0: the second 18 skips the strip above the first row and the
// 9 is half a row height. Row 1 gives 160 + 18 + 18 + 9 = 205, row 2 gives 223.
int gridRowY(int row)
{
    return 160 + 18 + 18 * row + 9;
}
constexpr std::pair<int, int> kCertOk{290, 265};
constexpr std::pair<int, int> kCertClose{385, 265};
constexpr std::pair<int, int> kOpen{240, 13};

// Each entry opens with "[" and its four fields are parted by "]": holder, number and two dates.
// Alice's leading zeros are there to show that the number is read as decimal 12.
const std::string kCertList = hex("[Alice]0012]20240101]20251231[Bob]7]20230101]20241231[Carol]303]20220101]20271231");

// The "3" has to match the entries in kCertList, since a count above what the list holds is
// refused. The last argument selects the language, yet the window title stays Chinese in these
// tests.
std::vector<std::string> selectCert(const std::string& message = "<p>Pay 100</p>")
{
    return {"wxTestSelectCert", message, "3", kCertList, "2"};
}

// The answer is a code and a row index. Four runs cover the row chosen by default, a clicked row,
// a click with Ctrl held, and Close, which still reports index 0.
TEST_F(CertDialogs, CertificateChoiceAnswersTheRowAndPrintsTheList)
{
    Dialoghost untouched(selectCert());
    untouched.window("憑證檢視");
    untouched.click(kCertOk.first, kCertOk.second);
    const Answer answer = untouched.wait();
    EXPECT_EQ(answer.line(), "0 0");
    EXPECT_EQ(answer.status, 0);
    const std::string rule(36, '=');
    EXPECT_NE(answer.out.find("[dialoghost]QZXCrypt_Decode = [Alice]0012]20240101]20251231[Bob]"), std::string::npos);
    // The entry is traced whole first and then field by field, which is where 0012 turns into 12.
    // The length 14 checked next counts the message's tags too: 3 + 7 + 4.
    EXPECT_NE(answer.out.find("\n" + rule +
                              "\n\nCertList[0] = Alice]0012]20240101]20251231\nAlice\n12\n20240101\n"
                              "20251231\nCertList[1] = Bob]7]20230101]20241231\n"),
              std::string::npos)
        << answer.out;
    EXPECT_NE(answer.out.find("\n" + rule + "\nPlaintext = <p>Pay 100</p>\nPlaintextLen = 14\n"), std::string::npos);
    EXPECT_NE(answer.out.find("rtn: 0\nindex: 0\n"), std::string::npos);
    EXPECT_EQ(untouched.runLog(), "[77][==wxTestSelectCert==]\n[124]Done\n");

    Dialoghost second(selectCert());
    second.window("憑證檢視");
    second.click(kGridRowX, gridRowY(2));
    second.click(kCertOk.first, kCertOk.second);
    EXPECT_EQ(second.wait().line(), "0 2");

    Dialoghost controlClick(selectCert());
    controlClick.window("憑證檢視");
    // The key is held on the whole display and not just in this window, so it must be released
    // before OK is clicked. The click on row 1 with Ctrl down leaves row 0 as the answer.
    orvane::test::xdotool({"keydown", "ctrl"});
    controlClick.click(kGridRowX, gridRowY(1));
    orvane::test::xdotool({"keyup", "ctrl"});
    controlClick.click(kCertOk.first, kCertOk.second);
    EXPECT_EQ(controlClick.wait().line(), "0 0");

    Dialoghost closed(selectCert());
    closed.window("憑證檢視");
    closed.click(kCertClose.first, kCertClose.second);
    const Answer none = closed.wait();
    EXPECT_EQ(none.line(), "5070 0");
    EXPECT_EQ(none.status, 5070 & 0xFF);
    EXPECT_NE(none.out.find("rtn: 5070\n"), std::string::npos);
}

// A bad list ends the program with 5005 before any dialog opens, so these runs call wait() without
// looking for a window.
TEST_F(CertDialogs, CertificateChoiceRejectsListsItCannotRead)
{
    const std::vector<std::vector<std::string>> bad = {
        {"wxTestSelectCert", "m", "1", "5B41", "2"},             // one field
        {"wxTestSelectCert", "m", "1", "5B415D315D325D3", "2"},  // odd length
        {"wxTestSelectCert", "m", "1", "5B415D315D325D3G", "2"}, // not hex
        {"wxTestSelectCert", "m", "2", hex("[A]1]2]3"), "2"},    // fewer entries
        {"wxTestSelectCert", "m", "201", hex("[A]1]2]3"), "2"},  // above 200
    };
    for (const std::vector<std::string>& args : bad) {
        Dialoghost program(args);
        const Answer answer = program.wait();
        // Must stop the test here: with fewer than five characters the subtraction below would
        // wrap around and substr would throw.
        ASSERT_GE(answer.out.size(), 5u) << args[3];
        EXPECT_EQ(answer.out.substr(answer.out.size() - 5), "5005\n") << args[3];
        EXPECT_EQ(answer.status, 5005 & 0xFF) << args[3];
        // The closing "Done" entry of a normal run is absent after a rejection.
        EXPECT_EQ(program.runLog(), "[77][==wxTestSelectCert==]\n") << args[3];
    }
}

// The double click also selects its row, so OK answers row 1 once the properties window is closed.
TEST_F(CertDialogs, DoubleClickOpensThePropertiesOfTheRow)
{
    Dialoghost program(selectCert());
    program.window("憑證檢視");
    program.doubleClick(kGridRowX, gridRowY(1));
    program.window("Certificate Properties");
    program.closeBox();
    program.window("憑證檢視");
    program.click(kCertOk.first, kCertOk.second);
    EXPECT_EQ(program.wait().line(), "0 1");
}

// A recording xdg-open first on PATH, and private folders for the message.
class MessageFile : public CertDialogs {
protected:
    // The script appends each of its arguments to "opened" on a line of its own. The stream is a
    // temporary, so the file is written and closed before chmod makes it executable. The old PATH
    // stays behind the new folder because the script and the program still need the system's
    // tools.
    void SetUp() override
    {
        CertDialogs::SetUp();
        const std::string bin = folder.path() + "/bin";
        mkdir(bin.c_str(), 0700);
        std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " << folder.path() << "/opened\n";
        chmod((bin + "/xdg-open").c_str(), 0700);
        path = std::make_unique<ScopedEnv>("PATH", bin + ":" + std::getenv("PATH"));
    }
    std::string opened() const { return readFile(folder.path() + "/opened"); }

    TempDir folder{"message"};
    // Set in SetUp because its value needs the folder's path. Being declared after folder, it is
    // destroyed first, while the folder still exists.
    std::unique_ptr<ScopedEnv> path;
};

// The message must go into a folder of the user's own below TMPDIR, not to the plain name in
// TMPDIR where a link already waits. The link's target does not exist, so a write through the link
// would create it and be noticed.
TEST_F(MessageFile, OpenButtonHandsThePrivateFileToTheViewer)
{
    const std::string tmp = folder.path() + "/tmp";
    mkdir(tmp.c_str(), 0755);
    const std::string planted = tmp + "/wxSelectCertDialogText.html";
    ASSERT_EQ(symlink((folder.path() + "/victim").c_str(), planted.c_str()), 0);
    ScopedEnv tmpdir("TMPDIR", tmp);
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", "");

    const std::string message = "<p>轉帳 100</p>";
    Dialoghost program(selectCert(message));
    program.window("憑證檢視");
    program.click(kOpen.first, kOpen.second);
    program.click(kCertOk.first, kCertOk.second);
    EXPECT_EQ(program.wait().line(), "0 0");

    const std::string privateFolder = tmp + "/dialoghost-" + std::to_string(getuid());
    const std::string file = privateFolder + "/wxSelectCertDialogText.html";
    // The viewer is a separate process and may record its argument after the dialog has ended, so
    // this polls for up to 100 x 50 ms = 5 s.
    for (int i = 0; i < 100 && opened().empty(); ++i)
        usleep(50000);
    EXPECT_EQ(opened(), file + "\n");
    EXPECT_EQ(readFile(file), message);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(privateFolder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // lstat looks at the link itself; stat would follow it to the missing target and fail.
    ASSERT_EQ(lstat(planted.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_NE(access((folder.path() + "/victim").c_str(), F_OK), 0);
}

// Failing to store the message does not disturb the choice: OK still answers row 0.
TEST_F(MessageFile, WithoutAWritableFolderTheOpenButtonOpensNothing)
{
    // No folder can be made: a file stands in each place.
    std::ofstream(folder.path() + "/runtime");
    std::ofstream(folder.path() + "/tmp");
    Dialoghost program(selectCert(), true, nullptr,
                       {"XDG_RUNTIME_DIR=" + folder.path() + "/runtime", "TMPDIR=" + folder.path() + "/tmp"});
    program.window("憑證檢視");
    program.click(kOpen.first, kOpen.second);
    program.click(kCertOk.first, kCertOk.second);
    EXPECT_EQ(program.wait().line(), "0 0");
    // Nothing can be polled for when nothing should happen, so a late viewer gets 0.3 s to show
    // itself.
    usleep(300000);
    EXPECT_EQ(opened(), "");
}

// Certificate display: the view button and OK.
TEST_F(CertDialogs, DisplayOpensThePropertiesAndEndsWithOkOrTheCloseBox)
{
    // "4" brings the Japanese texts and "2" the English ones. The properties window must be closed
    // before the first dialog is used again.
    Dialoghost program({"wxTestShowCert", "4"});
    program.window("証明書情報を表示");
    program.click(60, 145);
    program.window("証明書情報");
    program.closeBox();
    program.window("証明書情報を表示");
    program.click(245, 145);
    const Answer answer = program.wait();
    EXPECT_EQ(answer.line(), "0");
    EXPECT_EQ(answer.status, 0);

    Dialoghost closed({"wxTestShowCert", "2"});
    closed.window("View Certificate Information");
    closed.closeBox();
    const Answer none = closed.wait();
    EXPECT_EQ(none.line(), "5070");
    EXPECT_EQ(none.status, 5070 & 0xFF);
}

} // namespace
