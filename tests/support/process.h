// Runs a command line tool from an argument list (no shell) and collects what
// it prints. Every test program starts its tools through these.
#ifndef ORVANE_TEST_SUPPORT_PROCESS_H
#define ORVANE_TEST_SUPPORT_PROCESS_H

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

struct ProcessResult {
    int status = -1;    // exit status, or -1 when the program did not exit normally
    std::string output; // standard output and standard error, interleaved
};

// argv[0] is looked up in PATH. The child inherits the environment.
ProcessResult runProcess(const std::vector<std::string> &argv);

// As runProcess, but throws std::runtime_error with the command and its
// output when the exit status is not 0.
std::string runChecked(const std::vector<std::string> &argv);

struct CommandResult {
    int exitCode = -1; // -1 when it did not exit by itself in time
    std::string out;
    std::string err;
};

// Runs a program from an argument list (found in PATH), feeding it `input`
// and keeping its standard output and error apart; a program still running
// at the time limit is killed.
CommandResult runCommand(const std::vector<std::string> &args, const std::string &input = "",
                         std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs body in a forked child and answers the exit status it gives (its
// result modulo 256); absent when the child does not end by itself before
// the deadline (it is then killed) or ends by a signal. For calls that could
// block forever.
std::optional<int> runInChild(const std::function<int()> &body,
                              std::chrono::milliseconds deadline = std::chrono::seconds(30));

} // namespace orvane::test

#endif
