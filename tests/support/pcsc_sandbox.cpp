/*
 * Gives a test process a pcscd of its own. enterPcscNamespaces has to run first: it moves the
 * process into new namespaces and covers /run/pcscd, where the daemon makes its socket. A
 * PcscDaemon then forks pcscd on a generated configuration folder, waits for the socket file and
 * after that for a client to get through, and stops the child again in its destructor. The reader
 * name its constructor picks sits in one process-wide string, from which virtualReaderName builds
 * the names that waitForCardState takes.
 */
#include "support/pcsc_sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <orvane/PcscContext.h>

#include "support/net_namespace.h"
#include "support/temp_dir.h"

namespace orvane::test {
namespace {

constexpr const char* kRunFolder = "/run/pcscd";
constexpr const char* kSocket = "/run/pcscd/pcscd.comm";
constexpr auto kReadyTimeout = std::chrono::seconds(10);

// Reads errno, so call it directly after the failing system call.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// Clamped at zero because poll takes a negative time-out as no limit, and -1 cast to DWORD would
// be INFINITE for SCardGetStatusChange.
std::chrono::milliseconds left(std::chrono::steady_clock::time_point deadline)
{
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
}

// Waits on inotify until pcscd has made its socket (or has exited).
void waitForSocket(pid_t daemon)
{
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0)
        fail("inotify_init1");
    // The watch is set before the first stat: a socket made between that check and the poll leaves
    // an event queued, so poll returns at once.
    inotify_add_watch(watch, kRunFolder, IN_CREATE | IN_MOVED_TO);
    const auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
    struct stat info {};
    while (stat(kSocket, &info) != 0) {
        if (waitpid(daemon, nullptr, WNOHANG) == daemon) {
            close(watch);
            throw std::runtime_error("pcscd exited before it was ready");
        }
        pollfd entry{watch, POLLIN, 0};
        // Short slices so an early exit of pcscd is seen too.
        if (poll(&entry, 1, static_cast<int>(std::min<long>(left(deadline).count(), 100))) > 0) {
            char events[4096];
            // The descriptor is non-blocking, so this empties the queue and stops. The events
            // themselves are ignored, as the stat in the loop condition decides.
            while (read(watch, events, sizeof events) > 0) {
            }
        }
        if (left(deadline).count() == 0) {
            close(watch);
            throw std::runtime_error("pcscd made no socket within 10 s");
        }
    }
    close(watch);
}

// The socket file exists from bind() on; clients get through once pcscd
// listens, a moment later.
void waitForClients()
{
    const auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
    orvane::PcscContext context;
    while (context.establish(SCARD_SCOPE_SYSTEM) != SCARD_S_SUCCESS) {
        if (left(deadline).count() == 0)
            throw std::runtime_error("pcscd accepts no client");
        // With no descriptors, poll is just a 5 ms sleep between attempts.
        poll(nullptr, 0, 5);
    }
    SCARD_READERSTATE notification{};
    notification.szReader = "\\\\?PnP?\\Notification";
    notification.dwCurrentState = SCARD_STATE_UNAWARE;
    SCardGetStatusChange(context.get(), 0, &notification, 1);
}

} // namespace

void enterPcscNamespaces()
{
    // Read before unshare: inside a new user namespace the ids show as the overflow id until a
    // mapping is written.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    const int flags = CLONE_NEWNS | CLONE_NEWNET | (uid == 0 ? 0 : CLONE_NEWUSER);
    if (unshare(flags) != 0)
        fail("unshare");
    if (uid != 0)
        mapToRoot(uid, gid);
    // Where mounts are shared, the tmpfs mounted below could otherwise propagate out of this
    // namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("making mounts private");
    // The result is ignored since the folder may exist already; if it could not be made, the mount
    // below fails and the fallback on /run takes over.
    mkdir(kRunFolder, 0755);
    if (mount("tmpfs", kRunFolder, "tmpfs", 0, "mode=0755") != 0) {
        // Without /run/pcscd (and no right to make it) a tmpfs on /run holds it.
        if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 || mkdir(kRunFolder, 0755) != 0)
            fail("mounting a tmpfs for pcscd");
    }
    loopbackUp();
}

namespace {

std::string& readerFriendlyName()
{
    static std::string name = "Virtual PCD";
    return name;
}

} // namespace

std::string virtualReaderName(int slot)
{
    // Slot 1 gives "Virtual PCD 00 01". The zero before the number is fixed, so this form fits
    // slots 0 to 9.
    return readerFriendlyName() + " 00 0" + std::to_string(slot);
}

PcscDaemon::PcscDaemon(Readers readers) : config_(std::make_unique<TempDir>("pcscd"))
{
    readerFriendlyName() = readers == Readers::TokenDriver ? "AKS VR Virtual PCD" : "Virtual PCD";
    if (readers != Readers::None)
        writeFile(config_->file("vpcd"), "FRIENDLYNAME \"" + readerFriendlyName() +
                                             "\"\n"
                                             "DEVICENAME   /dev/null:0x8C7B\n"
                                             "LIBPATH      /usr/lib/pcsc/drivers/serial/libifdvpcd.so\n"
                                             "CHANNELID    0x8C7B\n");
    const std::string log = config_->file("pcscd.log");
    pid_ = fork();
    if (pid_ < 0)
        fail("fork");
    if (pid_ == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        const std::string folder = config_->path();
        // With -f pcscd stays in the foreground, so pid_ remains the daemon's own pid; otherwise
        // the signals sent later would miss it.
        execl("/usr/sbin/pcscd", "pcscd", "-f", "-c", folder.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and buffered output copied
        // from the parent.
        _exit(127);
    }
    // The destructor does not run for a constructor that throws, so the child is ended here.
    try {
        waitForSocket(pid_);
        waitForClients();
    } catch (...) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw;
    }
}

PcscDaemon::~PcscDaemon()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    // Blocks until pcscd is gone. config_ is destroyed after this body, so it outlives the daemon.
    waitpid(pid_, nullptr, 0);
}

int openUnixSockets()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int domain = 0;
        socklen_t size = sizeof domain;
        const int fd = std::stoi(entry.path().filename().string());
        // getsockopt fails on descriptors that are not sockets, including the one the directory
        // iterator holds, so these add 0.
        count += getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && domain == AF_UNIX;
    }
    return count;
}

void waitForCardState(const std::string& reader, bool present)
{
    orvane::PcscContext context;
    if (context.establish(SCARD_SCOPE_SYSTEM) != SCARD_S_SUCCESS)
        throw std::runtime_error("no PC/SC context");
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
    bool reached = false;
    while (!reached) {
        const LONG rv = SCardGetStatusChange(context.get(), static_cast<DWORD>(left(deadline).count()), &state, 1);
        if (rv != SCARD_S_SUCCESS)
            break;
        const bool hasCard = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
        reached = hasCard == present;
        // Handing the reported state back makes the next call block until something differs from
        // it. The first call, with SCARD_STATE_UNAWARE, answers at once.
        state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
    }
    if (!reached)
        throw std::runtime_error(reader + (present ? " shows no card" : " still shows a card"));
}

} // namespace orvane::test
