#include "HeadlessChromium.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "AgentTestSupport.h"
#include "UniqueFd.h"

namespace e2e_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kGracefulEnd = 5s;
constexpr const char* kEnv = "/usr/bin/env";

// True once the process has ended (it stays a zombie until reaped, so its
// id, and the group's, cannot be taken by another process meanwhile).
bool ended(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

} // namespace

std::string HeadlessChromium::program()
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && ::access((folder + "/chromium").c_str(), X_OK) == 0)
            return folder + "/chromium";
    return {};
}

HeadlessChromium::HeadlessChromium(const std::string& folder, const std::string& url)
    : outputFile_(folder + "/chromium.log")
{
    const std::string tmp = folder + "/tmp";
    fs::create_directories(tmp);
    // `env` sets the temporary folder and then becomes the browser, keeping
    // the process id.
    std::vector<std::string> args = {kEnv,
                                     "TMPDIR=" + tmp,
                                     program(),
                                     "--headless=new",
                                     "--no-sandbox",
                                     "--user-data-dir=" + folder + "/profile",
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-gpu",
                                     "--disable-dev-shm-usage",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-extensions",
                                     "--password-store=basic",
                                     url};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const UniqueFd output(::open(outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!input.valid() || !output.valid())
        return;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0)
        becomeBrowser(argv, input.get(), output.get(), parent);
    // Also here, so that the group exists before the destructor may signal it.
    if (pid_ > 0)
        ::setpgid(pid_, pid_);
}

// In the child of fork: only calls that are safe there. The browser leads a
// process group of its own and is killed when the test process dies, so a
// test that crashes or is killed at its time-out leaves no browser behind.
void HeadlessChromium::becomeBrowser(const std::vector<char*>& argv, int input, int output, pid_t parent)
{
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127);
    ::dup2(input, 0);
    ::dup2(output, 1);
    ::dup2(output, 2);
    ::execv(kEnv, argv.data());
    ::_exit(127);
}

HeadlessChromium::~HeadlessChromium()
{
    if (pid_ <= 0)
        return;
    // The browser is asked to end and then, with whatever it left of its
    // group, killed; the group id is still ours while the leader is unreaped.
    ::kill(-pid_, SIGTERM);
    const auto deadline = orvane::test::Clock::now() + kGracefulEnd;
    while (!ended(pid_) && orvane::test::Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

std::string HeadlessChromium::output() const
{
    return orvane::test::readFile(outputFile_);
}

} // namespace e2e_test
