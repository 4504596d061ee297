// Runs a command line tool from an argument list (no shell) and collects what
// it prints.
#ifndef ORVANE_TEST_SUPPORT_PROCESS_H
#define ORVANE_TEST_SUPPORT_PROCESS_H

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

} // namespace orvane::test

#endif
