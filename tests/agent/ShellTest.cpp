// The agent's shell on the scripted toolkit: the log window and its limit,
// the file log, the language, the watchdog, settings, restart and quit.
#include <cctype>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include <ui/ScriptedToolkit.h>

#include "AgentInterface.h"
#include "AgentTestSupport.h"
#include "AppDelegate.h"
#include "LogText.h"
#include "RecordingLifecycle.h"
#include "TestWorker.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
using agent_interface::kLogText;

// Splits at LF and nothing else, and adds no empty line for a final LF: "a\nb\n" gives two lines,
// "a\n\nb" gives three with an empty one between, and an empty text gives none. Tests can
// therefore compare the size directly with the line limit.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The condition assigns end before the body or the step reads it, so it needs no initial
    // value.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// True when the text has the shape: '#' stands for a digit, anything else
// for itself.
bool hasShape(const std::string& text, const std::string& shape)
{
    // Sizes are in bytes, so Chinese text in a shape matches byte for byte. Equal length also
    // means that nothing may precede or follow the shape.
    if (text.size() != shape.size())
        return false;
    // The cast matters because std::isdigit is undefined for the negative values a plain char can
    // take in multi-byte text.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (shape[i] == '#' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
            return false;
    return true;
}

constexpr const char* kWindowTime = "####/##/## ##:##:##.### ";
constexpr const char* kFileTime = "[####-##-## ##:##:##] ";

std::string today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // Ten characters and the terminator fit, as in "2024-01-31".
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return date;
}

// Drives a delegate whose applicationDidFinishLaunching() is not called, so the fixture itself
// connects the debug notices to it. A line goes from log() through the notification centre to
// noticeShowDebugMsg(), and the tests read it back from the window or the log files. The members
// are built before the constructor body sets HOME, so the delegate must look the home folder up
// later than its own construction.
class ShellTest : public ::testing::Test {
protected:
    ShellTest()
    {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() + "/.config").c_str(), 1);
        // A global that outlives the fixture. It is set here and again in the destructor, so a
        // test that changes the limit does not affect the next one.
        logLineNum = 100;
        observer_ = platform::NotificationCenter::defaultCenter().addObserver(
            platform::kDebugMsgNotice,
            [this](const platform::NotificationInfo& info) { delegate.noticeShowDebugMsg(info); });
    }
    ~ShellTest() override
    {
        // The observer's lambda holds this fixture, so it must go before the members do. The
        // destructor body runs while the delegate is still alive.
        platform::NotificationCenter::defaultCenter().removeObserver(observer_);
        logLineNum = 100;
    }

    static void log(const std::string& msg, const std::string& type = "BasicAgent")
    {
        // The type comes first here, the reverse of log()'s own order. It names the subfolder and
        // the file that the line is written to when the file log is on.
        platform::postDebugMsg(type, msg);
    }
    std::vector<std::string> windowLines() { return linesOf(delegate.window().text(kLogText)); }
    std::string lastLine() { return windowLines().empty() ? std::string() : windowLines().back(); }

    // A registered worker whose last call was that long ago.
    TestWorker& addWorker(const std::string& token, std::chrono::seconds idle)
    {
        auto worker = std::make_unique<TestWorker>(token);
        worker->idleFor(idle);
        worker->onClose = [this, token] { events.push_back("close " + token); };
        // The reference is taken before the move empties the pointer. It stays valid as long as
        // the worker is in the map, so callers must not use it after the worker has been closed
        // and removed.
        TestWorker& added = *worker;
        delegate.getHttpServer().getWorkers()[token] = std::move(worker);
        return added;
    }
    bool registered(const std::string& token) { return delegate.getHttpServer().getWorkers().count(token) == 1; }

    TempDir home;
    ui::ScriptedToolkit toolkit;
    // Declared before the delegate and so destroyed after it: a worker's onClose writes here and
    // must still find the list.
    std::vector<std::string> events;
    RecordingLifecycle lifecycle;
    AppDelegate delegate{lifecycle};

private:
    platform::NotificationCenter::ObserverId observer_;
};

// The old text is split and cut to the limit first, then the new line is added uncounted. What
// follows the last line end is a piece too: "a\nb\nc\n" has four, a, b, c and an empty one, so
// limit 2 keeps "c\n" and the result is "c\nnew\n". A full window thus keeps 99 old lines and one
// new one at limit 100.
TEST(LogTextTest, KeepsTheLastPiecesAndSplitsAtEveryLineEnd)
{
    struct Case {
        std::string text;
        int limit;
        std::string expected;
    };
    // Literals are broken after some hex escapes because a following b, d, e or f would be read as
    // one more hex digit of the escape.
    const std::vector<Case> cases = {
        {"", 100, "new\n"},
        {"a\nb\nc\n", 2, "c\nnew\n"},
        {"a\nb\n", 3, "a\nb\nnew\n"},
        // CR LF becomes two line ends; VT, FF, NEL, LS and PS end lines too.
        {"a\r\nb\n", 100, "a\n\nb\nnew\n"},
        {"a\vb\fc\xC2\x85"
         "d\xE2\x80\xA8"
         "e\xE2\x80\xA9"
         "f\n",
         100, "a\nb\nc\nd\ne\nf\nnew\n"},
        {"a\xE2\x80\xA8"
         "b\n",
         2, "b\nnew\n"},
        // Other multi-byte characters are no line ends.
        {"中文\xE2\x80\xA6\n", 100, "中文\xE2\x80\xA6\nnew\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(appendLogLine(c.text, "new\n", c.limit), c.expected) << c.text;
}

// The window's lines kept between appends give the text a fresh split gives,
// also for line ends split across two lines and after the window was cleared.
TEST(LogTextTest, KeptLinesGiveTheSameTextAsAFreshSplit)
{
    // Three line ends are cut in two here: CR LF, NEL (C2 85) and PS (E2 80 A9). A splitter that
    // looks at each appended line alone would miss the last two. The empty line checks that adding
    // nothing still trims the same way.
    const std::vector<std::string> lines = {"one\r",
                                            "\ntwo\xC2",
                                            "\x85three\xE2\x80",
                                            "\xA9"
                                            "four\n",
                                            "five\vsix\n",
                                            "",
                                            "seven\n"};
    for (const int limit : {0, 1, 3, 100}) {
        // Lives through all three rounds, so from the second round on it still holds lines when it
        // is handed an empty text and has to drop them.
        LogLines kept;
        std::string expected;
        std::string shown;
        for (int round = 0; round < 3; ++round) {
            for (const std::string& line : lines) {
                expected = appendLogLine(expected, line, limit);
                shown = kept.append(shown, line, limit);
                // Stops at the first difference, since each later text is built on this one.
                ASSERT_EQ(shown, expected) << "limit " << limit << " line " << line;
            }
            // The user clears the window.
            expected.clear();
            shown.clear();
        }
    }
}

TEST_F(ShellTest, LogWindowShowsTheNewestLinesWithTheirTime)
{
    for (int i = 1; i <= 150; ++i)
        log("line " + std::to_string(i));
    const std::vector<std::string> lines = windowLines();
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_TRUE(hasShape(lines.front(), kWindowTime + std::string("line 51"))) << lines.front();
    EXPECT_TRUE(hasShape(lines.back(), kWindowTime + std::string("line 150"))) << lines.back();

    // A message with inner line ends counts as several lines once the next
    // line trims the text.
    log("first\nsecond\nthird");
    log("next");
    const std::vector<std::string> trimmed = windowLines();
    ASSERT_EQ(trimmed.size(), 100u);
    EXPECT_EQ(trimmed[98], "third");
    EXPECT_TRUE(hasShape(trimmed[95], kWindowTime + std::string("line 150"))) << trimmed[95];
}

TEST_F(ShellTest, CopyTakesTheWholeLogAndClearLeavesOnlyItsOwnLine)
{
    log("前一行");
    log("another");
    delegate.copyLogger();
    EXPECT_EQ(toolkit.clipboardText(), delegate.window().text(kLogText));
    EXPECT_NE(toolkit.clipboardText().find("前一行"), std::string::npos);

    ui::ScriptedWindow(delegate.window()).click("clearLogger");
    const std::vector<std::string> lines = windowLines();
    // The clear command logs its own line after emptying the text, so one line is left rather than
    // none.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(hasShape(lines[0], kWindowTime + std::string("清除作業記錄"))) << lines[0];
}

TEST_F(ShellTest, FileLogFollowsTheSwitchIntoPrivateDailyFiles)
{
    const std::string folder = home.path() + "/.zela/ZELAAgent";
    ui::ScriptedWindow window(delegate.window());
    EXPECT_FALSE(delegate.loggerState());
    log("not written");
    // With the switch off not even the parent folder is created. Turning it on makes the folders,
    // before any line is logged.
    EXPECT_FALSE(fs::exists(home.path() + "/.zela"));

    ASSERT_TRUE(window.toggle(agent_interface::kLoggerStateBox));
    EXPECT_TRUE(delegate.loggerState());
    EXPECT_EQ(permissionsOf(home.path() + "/.zela"), 0700u);
    EXPECT_EQ(permissionsOf(folder), 0700u);
    // The day is read before the first write and again after the second, so each file name still
    // fits if midnight falls between the two log calls.
    const std::string before = today();
    log("第一行");
    log("card 6226", "PKCS11");
    const std::string after = today();

    const std::string basic = folder + "/BasicAgent/BasicAgent_OrvaneAgent." + before + ".log";
    const std::string pkcs11 = folder + "/PKCS11/PKCS11_OrvaneAgent." + after + ".log";
    EXPECT_EQ(permissionsOf(folder + "/BasicAgent"), 0700u);
    EXPECT_EQ(permissionsOf(basic), 0600u);
    EXPECT_EQ(permissionsOf(pkcs11), 0600u);
    // The shape covers the whole file, so this also shows that the line logged before the switch
    // was turned on did not get in.
    EXPECT_TRUE(hasShape(readFile(basic), kFileTime + std::string("第一行\n"))) << readFile(basic);
    EXPECT_TRUE(hasShape(readFile(pkcs11), kFileTime + std::string("card 6226\n"))) << readFile(pkcs11);

    // Off: nothing more is written; the folder stays.
    ASSERT_TRUE(window.toggle(agent_interface::kLoggerStateBox));
    EXPECT_FALSE(delegate.loggerState());
    log("after the switch");
    EXPECT_EQ(readFile(basic).find("after the switch"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_NE(lastLine().find("after the switch"), std::string::npos);
}

TEST_F(ShellTest, AnUnwritableLogFileLosesTheLineButNotTheWindowLine)
{
    delegate.debugModeCheck(true);
    // A file where the type's folder should be.
    writeFile(home.path() + "/.zela/ZELAAgent/CAPI", "");
    log("still shown", "CAPI");
    EXPECT_NE(lastLine().find("still shown"), std::string::npos);
}

TEST_F(ShellTest, ChineseUsersGetLanguage0AndOthers437)
{
    // The first entry of the colon-separated list decides: "zh-Hant-TW:en" gives 0 but "ja:zh-TW"
    // gives 437. "zhx" shows that zh must be a whole subtag, not just a prefix.
    const std::vector<std::pair<std::string, int>> cases = {
        {"zh-Hant", 0}, {"zh-Hans", 0},    {"zh-Hant-TW:en", 0}, {"zh_TW.UTF-8", 0},
        {"en-US", 437}, {"ja:zh-TW", 437}, {"zhx", 437},
    };
    for (const auto& [languages, expected] : cases) {
        ::setenv("LANGUAGE", languages.c_str(), 1);
        // A new delegate for each case, so that no language found earlier carries over. The server
        // is requested before the language is read.
        AppDelegate fresh(lifecycle);
        fresh.getHttpServer();
        EXPECT_EQ(fresh.agentLanguage(), expected) << languages;
    }
    ::unsetenv("LANGUAGE");
}

TEST_F(ShellTest, WatchdogClosesSessionsIdleForLongerThan36000Seconds)
{
    delegate.doCheckAgentTimer();
    EXPECT_TRUE(windowLines().empty()) << "no server yet, nothing to check";

    addWorker("AT-LIMIT", std::chrono::seconds(36000));
    addWorker("PAST-LIMIT", std::chrono::seconds(36001));
    delegate.doCheckAgentTimer();
    EXPECT_TRUE(registered("AT-LIMIT"));
    EXPECT_FALSE(registered("PAST-LIMIT"));
    EXPECT_EQ(events, std::vector<std::string>{"close PAST-LIMIT"});
    const std::string text = delegate.window().text(kLogText);
    // The count is 2 although one worker is closed in the same check, because it includes the
    // worker about to be closed.
    EXPECT_NE(text.find("執行中的中介子程式數量 ： 2"), std::string::npos);
    // Tokens are logged by their first characters.
    EXPECT_NE(text.find("TokenId(PAST-LIM...) 作業逾時, 強制結束"), std::string::npos);
    EXPECT_EQ(text.find("TokenId(AT-LIMIT) 作業逾時"), std::string::npos);
}

// The watchdog's timer also fires while a call sits in a window.
TEST_F(ShellTest, WatchdogSparesTheWorkerWhoseCallIsRunning)
{
    TestWorker& serving = addWorker("SERVING", std::chrono::seconds(40000));
    addWorker("IDLE", std::chrono::seconds(40000));
    // Runs inside processRequest(), so the check meets a worker that is past the limit but in
    // service. Both workers are equally idle, which leaves the running call as the reason one is
    // spared.
    serving.duringCall = [this] { delegate.doCheckAgentTimer(); };
    HttpReqInfo request;
    request.setRequestServiceName("Sign");
    request.setRequestParameter({{"DLLToken", "SERVING"}, {"ExecMethod", "Sign"}});
    EXPECT_EQ(delegate.getHttpServer().processRequest(request), "||0||Sign||");
    EXPECT_EQ(events, std::vector<std::string>{"close IDLE"});
    EXPECT_TRUE(registered("SERVING"));
    // The mark for the worker in service must be cleared when the call ends, or the watchdog would
    // go on sparing it.
    EXPECT_EQ(delegate.getHttpServer().workerInService(), nullptr);
}

TEST_F(ShellTest, SettingsChangeTheLineCountOnlyWithOkAndAPositiveValue)
{
    struct Case {
        std::string typed;
        std::string button;
        int expected;
        bool logged;
    };
    // The order matters, as each case starts from the count the previous one left. The first 50
    // changes 100 and is logged; the second changes nothing and is not. The last case puts 100
    // back.
    const std::vector<Case> cases = {
        {"50", "okButton", 50, true},   {"50", "okButton", 50, false},     {"0", "okButton", 50, false},
        {"-3", "okButton", 50, false},  {"80", "cancelButton", 50, false}, {"", "okButton", 50, false},
        {"100", "okButton", 100, true},
    };
    for (const Case& c : cases) {
        // Without this, the line logged by an earlier case could still be the last one and pass
        // for this case's.
        delegate.clearLogger();
        // The script must be queued before the click, because the dialog opens and is answered
        // within it.
        toolkit.whenModal([&](ui::ScriptedWindow& hands) {
            EXPECT_EQ(hands.title(), "自訂選項");
            hands.paste("editLinesField", c.typed);
            hands.click(c.button);
        });
        ui::ScriptedWindow(delegate.window()).click("viewSetting");
        EXPECT_EQ(logLineNum, c.expected) << c.typed << " " << c.button;
        const bool logged =
            lastLine().find("重新指定作業記錄行數為 " + std::to_string(c.expected)) != std::string::npos;
        EXPECT_EQ(logged, c.logged) << c.typed << " " << c.button;
    }

    // The window keeps the new count from the next line on.
    logLineNum = 50;
    for (int i = 1; i <= 60; ++i)
        log("line " + std::to_string(i));
    EXPECT_EQ(windowLines().size(), 50u);
}

TEST_F(ShellTest, RestartAndQuitCloseEveryWorkerFirst)
{
    const std::vector<std::pair<std::string, std::string>> commands = {{"restartAgent", "relaunch"},
                                                                       {"closeAgent", "terminate 0"}};
    // Worker closes and the lifecycle's ending now go to one list, which makes their order
    // checkable.
    lifecycle.events = &events;
    // The lifecycle records the ending and the process goes on, so one delegate can take both
    // commands. The second round can add A and B again because the first emptied the map.
    for (const auto& [button, ending] : commands) {
        events.clear();
        addWorker("A", std::chrono::seconds(1));
        addWorker("B", std::chrono::seconds(1));
        ui::ScriptedWindow(delegate.window()).click(button);
        EXPECT_EQ(events, (std::vector<std::string>{"close A", "close B", ending})) << button;
        EXPECT_TRUE(delegate.getHttpServer().getWorkers().empty()) << button;
    }
}

} // namespace
} // namespace orvane::test
