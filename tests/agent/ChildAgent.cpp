/*
 * Starts a program through posix_spawn with a home folder of its own and follows it from outside,
 * by polling its log text and its wait status. The constructor sends standard error to a file,
 * which log() joins to the files found under the log folder, and the waiting methods search that
 * text. running() also reaps the child and keeps its status in status_, on which waitForExit() and
 * the destructor rely.
 */
#include "ChildAgent.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <thread>

extern char** environ;

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// Matches don't overlap: "aa" stands twice in "aaaa". The part must not be empty, or the search
// would never move on.
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

std::string nameOf(const std::string& entry)
{
    return entry.substr(0, entry.find('='));
}

// The test's environment with HOME and the given entries in place of its own.
std::vector<std::string> childEnvironment(const std::string& home, std::vector<std::string> replacing)
{
    replacing.push_back("HOME=" + home);
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string name = nameOf(*entry);
        if (std::none_of(replacing.begin(), replacing.end(), [&](const std::string& r) { return nameOf(r) == name; }))
            entries.emplace_back(*entry);
    }
    entries.insert(entries.end(), replacing.begin(), replacing.end());
    return entries;
}

// The pointers lead into the strings of `texts`, which must outlive them unchanged; the null at
// the end marks where the list stops for posix_spawn.
std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

ChildAgent::ChildAgent(const std::string& home, const std::vector<std::string>& environment, bool debugFolder,
                       const std::string& program)
    : logFolder_(home + "/.zela/ZELAAgent"), stderrFile_(home + "/stderr.log")
{
    // The home folder must exist before the spawn, since the child's standard error is opened
    // inside it.
    fs::create_directories(debugFolder ? logFolder_ : home);
    std::vector<std::string> env = childEnvironment(home, environment);
    std::vector<std::string> args = {program};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, pointersTo(args).data(), pointersTo(env).data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

ChildAgent::~ChildAgent()
{
    if (!running())
        return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

std::string ChildAgent::log() const
{
    std::vector<fs::path> files;
    std::error_code ignored;
    // With the error code, a missing log folder gives no entries instead of an exception.
    for (const auto& entry : fs::recursive_directory_iterator(logFolder_, ignored))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::string text;
    for (const fs::path& file : files)
        text += readFile(file.string());
    return text + readFile(stderrFile_);
}

std::string ChildAgent::systemLog() const
{
    return readFile(stderrFile_);
}

bool ChildAgent::waitForLog(const std::string& part, std::chrono::milliseconds limit)
{
    return waitForLogCount(part, 1, limit);
}

bool ChildAgent::waitForLogCount(const std::string& part, std::size_t count, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (occurrences(log(), part) < count) {
        if (Clock::now() > deadline || !running())
            return occurrences(log(), part) >= count;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool ChildAgent::running()
{
    if (pid_ <= 0 || status_)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_)
        return true;
    // A child can be reaped only once: a later waitpid would fail and look like a child still
    // running, so the kept status answers from here on.
    status_ = status;
    return false;
}

std::optional<int> ChildAgent::waitForExit(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (running() && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    // Empty both when the limit passed and when a signal ended the child, as neither gives an exit
    // code.
    if (!status_ || !WIFEXITED(*status_))
        return std::nullopt;
    return WEXITSTATUS(*status_);
}

} // namespace orvane::test
