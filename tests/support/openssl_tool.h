// The openssl command line tool, with which the tests check independently
// what the code makes.
#ifndef ORVANE_TEST_SUPPORT_OPENSSL_TOOL_H
#define ORVANE_TEST_SUPPORT_OPENSSL_TOOL_H

#include <stdexcept>
#include <string>
#include <vector>

#include "support/process.h"

namespace orvane::test {

// What openssl writes on standard output for the arguments and input;
// std::runtime_error with what it wrote on standard error when it fails.
inline std::string openssl(std::vector<std::string> args, const std::string& input = "")
{
    args.insert(args.begin(), "openssl");
    const CommandResult result = runCommand(args, input);
    if (result.exitCode != 0)
        throw std::runtime_error("openssl " + (args.size() > 1 ? args[1] : std::string()) + " failed: " + result.err);
    return result.out;
}

// Everything openssl says for the arguments, standard output and error
// interleaved (several of its verdicts go to standard error);
// std::runtime_error with it when it fails.
inline std::string opensslSays(std::vector<std::string> args)
{
    args.insert(args.begin(), "openssl");
    return runChecked(args);
}

} // namespace orvane::test

#endif
