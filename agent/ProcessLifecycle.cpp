/*
 * Ends the agent's process or replaces it with a fresh run of the same executable. Both paths
 * flush the system log and the stdio buffers first, because neither _Exit nor execv does so. A
 * relaunch then marks descriptors and clears the signal mask before execv, and falls back to
 * terminate if execv returns.
 */
#include "ProcessLifecycle.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SystemLog.h"

namespace {

constexpr const char* kOwnExecutable = "/proc/self/exe";

// Marks every descriptor above standard error close-on-exec.
void closeDescriptorsOnExec()
{
    // The flag only marks the descriptors, so they stay open and usable if execv fails.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // Kernels before 5.11: go through the open descriptors one by one.
    DIR* open = ::opendir("/proc/self/fd");
    if (!open)
        return;
    const int listing = ::dirfd(open);
    while (const dirent* entry = ::readdir(open)) {
        const int fd = std::atoi(entry->d_name);
        // The listing's own descriptor is left to closedir. The entries "." and ".." give 0 from
        // atoi and drop out here too.
        if (fd > STDERR_FILENO && fd != listing)
            ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    ::closedir(open);
}

// The new run starts with no signal blocked, whatever this thread blocked.
void unblockSignals()
{
    // A signal mask survives execv, so without this the new run would inherit it.
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

} // namespace

ProcessLifecycle::ProcessLifecycle(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

void ProcessLifecycle::terminate(int status)
{
    flushSystemLog();
    std::fflush(nullptr);
    ::closelog();
    std::_Exit(status);
}

void ProcessLifecycle::relaunch()
{
    std::vector<char*> argv;
    // The pointers lead into arguments_, which must stay unchanged until execv; the null entry
    // after them ends the list.
    for (std::string& argument : arguments_)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    flushSystemLog();
    std::fflush(nullptr);
    closeDescriptorsOnExec();
    unblockSignals();
    ::execv(kOwnExecutable, argv.data());
    // Saved at once, since building and logging the message may change errno.
    const int error = errno;
    systemLog(std::string("restartAgent: execv() failed: ") + std::strerror(error));
    terminate(EXIT_FAILURE);
}
