#include "platform/Opener.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

extern char** environ;

namespace platform {
namespace {

// Start-up settings for a program that is not ours: every signal at its
// default and none blocked, so the agent's own signal set-up is not inherited.
class SpawnAttributes {
public:
    SpawnAttributes()
    {
        posix_spawnattr_init(&attr_);
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attr_, &signals);
        sigfillset(&signals);
        posix_spawnattr_setsigdefault(&attr_, &signals);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

// Closes every descriptor above standard error in the child, so the programs
// the opener starts hold none of the agent's sockets or files.
class CloseInheritedFiles {
public:
    CloseInheritedFiles()
    {
        posix_spawn_file_actions_init(&actions_);
        ready_ = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0;
    }
    ~CloseInheritedFiles() { posix_spawn_file_actions_destroy(&actions_); }
    CloseInheritedFiles(const CloseInheritedFiles&) = delete;
    CloseInheritedFiles& operator=(const CloseInheritedFiles&) = delete;
    bool ready() const { return ready_; }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ready_ = false;
};

void reap(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
}

// Collects the child's exit status on a thread of its own, so it never
// lingers as a zombie and the caller does not wait for it.
void reapInBackground(pid_t pid)
{
    try {
        std::thread(reap, pid).detach();
    } catch (const std::system_error&) {
        // Without a thread the child stays a zombie until the agent ends.
    }
}

} // namespace

bool openWithDefaultApp(const std::string& pathOrUrl)
{
    const SpawnAttributes attributes;
    const CloseInheritedFiles files;
    if (!files.ready())
        return false;
    char program[] = "xdg-open";
    std::string argument = pathOrUrl;
    char* const argv[] = {program, argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program, files.get(), attributes.get(), argv, environ) != 0)
        return false;
    reapInBackground(pid);
    return true;
}

} // namespace platform
