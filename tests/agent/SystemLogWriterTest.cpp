// The system log's writer thread: order, the bound on queued lines, and
// lines still queued when the writer or the process ends.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SystemLog.h"
#include "SystemLogWriter.h"

namespace {

// Lines of the form "<poster> <number>".
std::string lineOf(int poster, int number)
{
    return std::to_string(poster) + " " + std::to_string(number);
}

// Four posters send 500 lines each, 2000 in all, through a writer that can hold only a few at
// once. Order is promised within a poster, not between posters.
TEST(SystemLogWriter, EveryPostersLinesArriveInTheirOrderThroughASmallBound)
{
    constexpr int kPosters = 4;
    constexpr int kLines = 500;
    std::vector<std::string> written;
    std::size_t posted = 0;
    std::mutex postedMutex;
    {
        // A bound of a few lines: posters keep waiting for the writer.
        constexpr std::size_t kBound = 32;
        // The callback appends without a lock. The test reads the vector only after flush() or
        // after the writer is gone, when no append can be running.
        SystemLogWriter writer(kBound, [&](const std::string& line) { written.push_back(line); });
        std::vector<std::thread> posters;
        for (int poster = 0; poster < kPosters; ++poster)
            posters.emplace_back([&, poster] {
                for (int number = 0; number < kLines; ++number) {
                    writer.post(lineOf(poster, number));
                    // The count rises after post() has returned, so it covers accepted lines only;
                    // the lock is needed because four threads raise it.
                    const std::lock_guard<std::mutex> lock(postedMutex);
                    ++posted;
                }
            });
        // Joining first makes the count final, so the comparison after flush() is between two
        // settled numbers.
        for (std::thread& poster : posters)
            poster.join();
        writer.flush();
        EXPECT_EQ(written.size(), posted) << "flush returned before every posted line was written";
    }
    ASSERT_EQ(written.size(), static_cast<std::size_t>(kPosters * kLines));
    // A poster not seen yet starts at 0, as a new map entry is zero. For the line "2 17", next[2]
    // must be 17 and then becomes 18.
    std::map<int, int> next;
    for (const std::string& line : written) {
        const int poster = std::stoi(line.substr(0, line.find(' ')));
        const int number = std::stoi(line.substr(line.find(' ') + 1));
        EXPECT_EQ(number, next[poster]++) << "poster " << poster << " out of order";
    }
}

TEST(SystemLogWriter, LinesStillQueuedAreWrittenWhenTheWriterEnds)
{
    std::vector<std::string> written;
    {
        // The bound is far above what 1000 short lines need, and nothing is flushed: the end of
        // the scope alone has to deliver what is queued.
        SystemLogWriter writer(1024 * 1024, [&](const std::string& line) { written.push_back(line); });
        for (int number = 0; number < 1000; ++number)
            writer.post(lineOf(0, number));
    }
    ASSERT_EQ(written.size(), 1000u);
    EXPECT_EQ(written.back(), lineOf(0, 999));
}

// A process that logs and ends at once leaves every line in the system log
// (here its copy on standard error).
TEST(SystemLogWriter, AProcessThatEndsRightAfterLoggingLosesNoLine)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child's standard error becomes the pipe, and LOG_PERROR copies each logged line there,
    // so the parent can read what was logged.
    if (child == 0) {
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::openlog("system-log-test", LOG_PERROR, LOG_USER);
        for (int number = 0; number < 300; ++number)
            systemLog(lineOf(0, number));
        // std::exit runs exit handlers and static destructors, the last chance for queued lines;
        // _exit would skip them.
        std::exit(0);
    }
    ::close(pipeFds[1]);
    // The parent has closed its own write end, so read() answers 0 once the child is gone. Reading
    // comes before waitpid() so that a full pipe cannot block the child for ever.
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 300) << output;
    EXPECT_NE(output.find(lineOf(0, 299) + "\n"), std::string::npos) << "the last lines were lost at exit";
}

} // namespace
