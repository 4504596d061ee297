// The budget that bounds what anonymous requests add to the system log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BoundedLog.h"

namespace {

using namespace std::chrono_literals;

class BoundedLogTest : public ::testing::Test {
protected:
    // 100 bytes at once, then 10 a second.
    BoundedLog log{100, 10, [this](const std::string& line) { written.push_back(line); }};
    std::vector<std::string> written;
    const RateBudget::Clock::time_point start = RateBudget::Clock::now();

    std::size_t bytesWritten() const
    {
        std::size_t bytes = 0;
        for (const std::string& line : written)
            bytes += line.size();
        return bytes;
    }
};

TEST_F(BoundedLogTest, LinesPastTheBudgetAreLeftOutWithOneNoteUntilItFillsAgain)
{
    const std::string line(20, 'x');
    for (int i = 0; i < 5; ++i)
        log.write(line, start);
    ASSERT_EQ(written, std::vector<std::string>(5, line));

    log.write(line, start);
    log.write(line, start + 1s);
    ASSERT_EQ(written.size(), 6u);
    EXPECT_NE(written.back(), line) << "the note that lines are left out";

    // Full again after 10 s: lines come back.
    log.write("back", start + 10s);
    EXPECT_EQ(written.back(), "back");
    EXPECT_EQ(written.size(), 7u);
}

TEST_F(BoundedLogTest, ALongFloodAddsWhatTheRateAllowsNotWhatItOffers)
{
    // 100 s of 30-byte lines every 10 ms: 300 000 bytes offered.
    const std::string line(30, 'y');
    for (int i = 0; i < 10000; ++i)
        log.write(line, start + i * 10ms);
    // 100 bytes at once and 10 a second for 100 s, and a note each time the
    // budget ran dry (it runs dry at most once per 9 s it takes to fill).
    EXPECT_LE(bytesWritten(), 100u + 1000u + 12u * 80u);
    EXPECT_GT(bytesWritten(), 1000u) << "lines come back as the budget fills";
}

} // namespace
