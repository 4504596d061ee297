// The worker base: parameter access and its log, conversions, framing and
// the idle test.
#include <chrono>
#include <mutex>

#include <gtest/gtest.h>

#include "HttpReqInfo.h"
#include "TestWorker.h"
#include "TokenMethodTable.h"
#include "platform/Notifications.h"

namespace {

// Collects the worker's debug notices as "type: message" lines, so the tests can check what is
// logged as well as what is answered.
class WorkerObjectTest : public ::testing::Test {
protected:
    WorkerObjectTest()
    {
        // Done before any parameter is read, since ParametersByIndex expects the Param1 of Login
        // to be masked in the log.
        registerTokenMethodSecrets();
        observer_ = platform::NotificationCenter::defaultCenter().addObserver(
            platform::kDebugMsgNotice, [this](const platform::NotificationInfo& info) {
                // Guards appends from notices posted on different threads. The tests read lines
                // without it, once the worker's call has returned.
                std::lock_guard<std::mutex> lock(mutex_);
                lines.push_back(info.at("type") + ": " + info.at("msg"));
            });
    }
    // The observer holds this, so it is removed before the members it writes to are destroyed.
    ~WorkerObjectTest() override { platform::NotificationCenter::defaultCenter().removeObserver(observer_); }

    orvane::test::TestWorker worker{"TOKEN-1"};
    std::vector<std::string> lines;

private:
    std::mutex mutex_;
    platform::NotificationCenter::ObserverId observer_;
};

TEST_F(WorkerObjectTest, ParametersByIndex)
{
    const WorkerObject::Dictionary params = {
        {"ExecMethod", "Login"}, {"Param1", "1234"}, {"Param2", ""}, {"Param3", "/path"}};
    // No dictionary gives an empty text, a missing key gives no value, and a present but empty
    // parameter gives an empty text. None of the three is logged.
    EXPECT_EQ(worker.getParamByIndex(nullptr, 1), "");
    EXPECT_EQ(worker.getParamByIndex(&params, 4), std::nullopt);
    EXPECT_EQ(worker.getParamByIndex(&params, 2), "");
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(worker.getParamByIndex(&params, 1), "1234");
    EXPECT_EQ(worker.getParamByIndex(&params, 3), "/path");
    EXPECT_EQ(lines, (std::vector<std::string>{"BasicAgent: get Param1 = ******", "BasicAgent: get Param3 = /path"}));
}

TEST_F(WorkerObjectTest, Framing)
{
    EXPECT_EQ(worker.prepareResponseInt(0, 5070), "||0||5070||");
    EXPECT_EQ(worker.prepareResponseStr(-1, "Unknown Error!"), "||-1||Unknown Error!||");
    EXPECT_EQ(worker.prepareResponseStr(0, "中"), "||0||中||");
    // These bytes are not UTF-8, so the text is replaced as a whole while the frame and its code
    // stay intact.
    EXPECT_EQ(worker.prepareResponseStr(0, "\xFF\xFE"), "||0||(null)||");
}

TEST_F(WorkerObjectTest, Conversions)
{
    // Leading blanks and a sign are accepted, reading stops at the first other character, and
    // numbers beyond 32 bits stop at the nearest limit instead of wrapping.
    const std::vector<std::pair<std::optional<std::string>, int>> numbers = {
        {" 42abc", 42},
        {"abc", 0},
        {std::nullopt, 0},
        {"-17", -17},
        {"+8", 8},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
        {"\t 7", 7},
    };
    for (const auto& [text, value] : numbers)
        EXPECT_EQ(worker.nsstringToInt(text), value) << text.value_or("(absent)");

    const cBytes utf16 = worker.nsstringToUtf16leBytes(std::string("A中"));
    ASSERT_EQ(utf16.bytesLength(), 4);
    // A is 41 00 and 中 (U+4E2D) is 2D 4E, low byte first. The explicit length 4 keeps the
    // comparison from ending at the zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(utf16.bytesAddr()), 4), std::string("A\0\x2D\x4E", 4));
    EXPECT_EQ(worker.nsstringToUtf16leBytes(std::nullopt).bytesLength(), 0);
    EXPECT_EQ(worker.nsstringToStdString(std::nullopt), "");
    EXPECT_EQ(worker.nsstringToUTF8StdString(std::string("中")), "中");
}

TEST_F(WorkerObjectTest, IdleLimitIs36000Seconds)
{
    // The limit itself still counts as running; one second more ends it. 600 minutes are the same
    // 36000 seconds.
    worker.idleFor(std::chrono::seconds(36000));
    EXPECT_FALSE(worker.detectTimeOut());
    EXPECT_EQ(lines.back(), "BasicAgent: TokenId(TOKEN-1) 持續運作中, 已經停用 36000 秒");
    worker.idleFor(std::chrono::seconds(36001));
    EXPECT_TRUE(worker.detectTimeOut());
    EXPECT_EQ(lines.back(), "BasicAgent: TokenId(TOKEN-1) 已經停用超過 600 分鐘");
}

} // namespace
