#pragma once
// The OrvaneAgent program as a child process, with a home folder of its own
// that holds the debug folder, so that its log goes to the daily files there;
// its standard error (the system log lines) goes to a file as well. Killed
// when it goes.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "AgentTestSupport.h"

namespace orvane::test {

class ChildAgent {
public:
    // environment: NAME=value entries in place of the test's own. Without
    // the debug folder the agent keeps no log files, as on a user's machine;
    // log() then holds its standard error only. program: the executable to
    // start, the build tree's agent unless told.
    explicit ChildAgent(const std::string& home, const std::vector<std::string>& environment = {},
                        bool debugFolder = true, const std::string& program = ORVANE_AGENT_PROGRAM);
    ~ChildAgent();
    ChildAgent(const ChildAgent&) = delete;
    ChildAgent& operator=(const ChildAgent&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& logFolder() const { return logFolder_; }

    // The agent's log files, then its standard error.
    std::string log() const;
    // Its standard error alone: the system log lines.
    std::string systemLog() const;
    bool waitForLog(const std::string& part, std::chrono::milliseconds limit = 60s);
    // Waits until `part` stands in the log `count` times.
    bool waitForLogCount(const std::string& part, std::size_t count, std::chrono::milliseconds limit = 60s);

    bool running();
    // The exit status once the agent has ended by itself within the limit.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = 20s);

private:
    std::string logFolder_;
    std::string stderrFile_;
    pid_t pid_ = -1;
    std::optional<int> status_; // wait status once reaped
};

} // namespace orvane::test
