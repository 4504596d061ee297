/*
 * Starts programs with pipes as their standard streams and collects what they print. runProcess
 * and runCommand take the same path: makePipe, spawn, pump until the outputs close, then reap for
 * the exit status. Both drop their copies of the child's pipe ends right after spawn, because a
 * pipe reports its end only once no writer is left. runChecked builds on runProcess and throws on
 * a non-zero status, while runInChild forks without starting a program and checks on the child
 * until a deadline.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>

extern char **environ;

namespace orvane::test {

namespace {

using Clock = std::chrono::steady_clock;

// One end of a pipe, closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    // The source is set to -1 so that a single owner closes the descriptor.
    Fd(Fd &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd &operator=(Fd &&other) noexcept
    {
        reset();
        fd_ = other.fd_;
        other.fd_ = -1;
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        // Forgetting the number keeps a later reset or the destructor from closing an unrelated
        // descriptor that has since been given the same number.
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

Pipe makePipe()
{
    int fds[2];
    // Close-on-exec keeps the parent's ends out of the child. A child that inherited the write end
    // of its own input would never see that input end.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    return {Fd(fds[0]), Fd(fds[1])};
}

// Starts the program with the three ends as its standard input, output and
// error (output and error may be the same pipe).
pid_t spawn(const std::vector<std::string> &args, int in, int out, int err)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, so just the three standard streams stay open from
    // these pipes.
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns the error number instead of setting errno. args must hold at least the
    // program name, as argv[0] is what gets looked up.
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

// Feeds the input and drains the readers into their sinks until they all
// close; false when the deadline (if any) came first.
bool pump(Fd &in, const std::string &input, Fd *readers[2], std::string *sinks[2],
          std::optional<Clock::time_point> deadline)
{
    std::size_t written = 0;
    // With nothing to send, closing at once gives the child an immediate end of input.
    if (input.empty())
        in.reset();
    // The outputs alone decide when the loop ends; input still unwritten once they have closed is
    // dropped.
    while (readers[0]->valid() || (readers[1] != nullptr && readers[1]->valid())) {
        int wait = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            // The remainder is cut to whole milliseconds, so 0.4 ms left counts as expired.
            if (left.count() <= 0)
                return false;
            wait = static_cast<int>(left.count());
        }
        // poll skips negative descriptors and sets their revents to 0. Closed ends and a missing
        // second reader can therefore keep their places, and index i matches readers[i] and
        // sinks[i].
        pollfd fds[3] = {{readers[0]->get(), POLLIN, 0},
                         {readers[1] != nullptr ? readers[1]->get() : -1, POLLIN, 0},
                         {in.get(), POLLOUT, 0}};
        if (::poll(fds, 3, wait) < 0)
            continue;
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, hang-up included: read first hands out what is still
            // buffered and then returns 0, which closes this end.
            if (fds[i].revents == 0)
                continue;
            const ssize_t n = ::read(readers[i]->get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                readers[i]->reset();
            else
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
        }
        if (fds[2].revents != 0) {
            const ssize_t n = ::write(in.get(), input.data() + written, input.size() - written);
            written += n > 0 ? static_cast<std::size_t>(n) : 0;
            if (n < 0 || written == input.size())
                in.reset();
        }
    }
    return true;
}

// The exit status of a finished child, or -1 when it did not exit normally.
int reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string commandLine(const std::vector<std::string> &argv)
{
    std::string line;
    for (const std::string &arg : argv)
        line += (line.empty() ? "" : " ") + arg;
    return line;
}

} // namespace

ProcessResult runProcess(const std::vector<std::string> &argv)
{
    Pipe in = makePipe(), out = makePipe();
    // The same write end serves as output and error, which interleaves the two in result.output.
    const pid_t pid = spawn(argv, in.read.get(), out.write.get(), out.write.get());
    in.read.reset();
    out.write.reset();
    ProcessResult result;
    Fd *readers[2] = {&out.read, nullptr};
    std::string *sinks[2] = {&result.output, nullptr};
    pump(in.write, "", readers, sinks, std::nullopt);
    result.status = reap(pid);
    return result;
}

std::string runChecked(const std::vector<std::string> &argv)
{
    ProcessResult result = runProcess(argv);
    if (result.status != 0)
        throw std::runtime_error(commandLine(argv) + " failed (" + std::to_string(result.status) + "):\n" +
                                 result.output);
    return result.output;
}

CommandResult runCommand(const std::vector<std::string> &args, const std::string &input,
                         std::chrono::milliseconds limit)
{
    // Writes to a program that has gone must fail, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    Pipe in = makePipe(), out = makePipe(), err = makePipe();
    const pid_t pid = spawn(args, in.read.get(), out.write.get(), err.write.get());
    in.read.reset();
    out.write.reset();
    err.write.reset();
    CommandResult result;
    Fd *readers[2] = {&out.read, &err.read};
    std::string *sinks[2] = {&result.out, &result.err};
    const bool finished = pump(in.write, input, readers, sinks, Clock::now() + limit);
    // Without the kill, reap would wait for as long as the program runs. exitCode keeps its
    // initial -1 in this case.
    if (!finished)
        ::kill(pid, SIGKILL);
    const int status = reap(pid);
    if (finished)
        result.exitCode = status;
    return result;
}

std::optional<int> runInChild(const std::function<int()> &body, std::chrono::milliseconds deadline)
{
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    // Only the low eight bits reach the parent: 256 arrives as 0 and -1 as 255. _exit keeps the
    // child from running the test program's exit handlers.
    if (child == 0)
        ::_exit(body() & 0xff);
    const auto end = Clock::now() + deadline;
    int status = 0;
    while (true) {
        // WNOHANG gives 0 while the child runs, so the loop looks again about every 10 ms.
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        if (Clock::now() > end) {
            ::kill(child, SIGKILL);
            // Collects the killed child so that no zombie is left.
            reap(child);
            return std::nullopt;
        }
        ::poll(nullptr, 0, 10);
    }
    if (!WIFEXITED(status))
        return std::nullopt;
    return WEXITSTATUS(status);
}

} // namespace orvane::test
