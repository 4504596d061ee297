/*
 * Starts a program as a child process with a controlled environment, lets a test act on its window
 * through xdotool, and collects what it leaves behind. The constructor spawns the child with its
 * output going to files in a private folder, and wait() reaps it and reads those files back. The
 * calls for clicks, pixels, size and closing use the window id that window() stored, so window()
 * has to succeed first. The pid is the other shared state: it is set while the child is still to
 * be reaped, and the destructor kills whatever is left.
 */
#include "DialoghostDriver.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/files.h"

extern char** environ;

namespace orvane::test {
namespace {


// The environment of the program: ours, with a test home, the test locale
// and the sanitizer settings; without DISPLAY when no display is wanted.
std::vector<std::string> childEnvironment(const std::string& home, bool display, const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string item(*entry);
        const std::string name = item.substr(0, item.find('='));
        // The "=" is part of the comparison, so an extra entry "HOMEPAGE=x" does not count as a
        // replacement for HOME.
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&name](const std::string& given) {
            return given.compare(0, name.size() + 1, name + "=") == 0;
        });
        // Inherited values of the names set below are dropped first, because a second entry with
        // the same name could hide the new one. WAYLAND_DISPLAY goes in both cases, which keeps
        // the toolkit on X11, where xdotool can reach the window.
        if (replaced || name == "HOME" || name == "XDG_CONFIG_HOME" || name == "LANG" || name == "LSAN_OPTIONS" ||
            name == "GSETTINGS_BACKEND" || name == "NO_AT_BRIDGE" || (!display && name == "DISPLAY") ||
            name == "WAYLAND_DISPLAY")
            continue;
        env.push_back(item);
    }
    env.push_back("HOME=" + home);
    env.push_back("XDG_CONFIG_HOME=" + home + "/.config");
    env.push_back("LANG=C.UTF-8");
    // Settings stay in memory, so the user's stored desktop settings neither influence the run nor
    // get changed by it.
    env.push_back("GSETTINGS_BACKEND=memory");
    env.push_back("NO_AT_BRIDGE=1");
    env.push_back("LSAN_OPTIONS=suppressions=" ORVANE_LSAN_SUPPRESSIONS ":print_suppressions=0");
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Searches the text because the exit status is not enough: by default the undefined behaviour
// sanitizer prints "runtime error:" and lets the program go on.
bool sanitizerReport(const std::string& err)
{
    return err.find("ERROR: AddressSanitizer") != std::string::npos ||
           err.find("ERROR: LeakSanitizer") != std::string::npos || err.find("runtime error:") != std::string::npos;
}

} // namespace

// A line end that closes the output is skipped in the search but kept in the result: for "a\nb\n",
// end is 3, the search from index 2 finds the break at 1, and "b\n" is returned. Without a break
// before the last line the whole output is returned.
std::string Answer::line() const
{
    if (out.empty())
        return out;
    const std::size_t end = out.back() == '\n' ? out.size() - 1 : out.size();
    const std::size_t start = out.rfind('\n', end == 0 ? 0 : end - 1);
    return out.substr(start == std::string::npos || start >= end ? 0 : start + 1);
}

Dialoghost::Dialoghost(const std::vector<std::string>& args, bool display,
                       const std::function<void(const std::string& folder)>& prepare,
                       const std::vector<std::string>& environment, const std::string& program)
    : folder_("dialoghost")
{
    if (prepare)
        prepare(folder_.path());
    std::vector<std::string> argv = {program.empty() ? std::string(DIALOGHOST_PATH) : program};
    argv.insert(argv.end(), args.begin(), args.end());
    // These are bare pointers into the strings of argv, so argv must stay unchanged until the
    // spawn; the same holds for env and cenv.
    std::vector<char*> cargv;
    for (std::string& arg : argv)
        cargv.push_back(arg.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env = childEnvironment(folder_.path(), display, environment);
    std::vector<char*> cenv;
    for (std::string& item : env)
        cenv.push_back(item.data());
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, folder_.file("stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, folder_.file("stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The change of folder happens in the child only; the working directory of the test process
    // stays as it is.
    posix_spawn_file_actions_addchdir_np(&actions, folder_.path().c_str());
    const int spawned = posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno. After this throw the
    // destructor does not run, so there must be no child left to reap here.
    if (spawned != 0)
        throw std::runtime_error("cannot start dialoghost");
}

Dialoghost::~Dialoghost()
{
    // The guard matters: kill() with pid -1 would signal every process the user may signal. The
    // waitpid after it removes the zombie.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

Answer Dialoghost::wait(std::chrono::seconds timeout)
{
    Answer answer;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    pid_t done = 0;
    // With WNOHANG, waitpid answers 0 while the child runs, so this polls every 10 ms until it
    // ends or the deadline passes. After a timeout pid_ is kept, and the destructor still kills
    // the child.
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done != pid_) {
        ADD_FAILURE() << "dialoghost did not end in time";
        return answer;
    }
    // Once reaped, the pid may be given to another process, so the destructor must not signal it
    // any more.
    pid_ = -1;
    answer.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    answer.out = readFile(folder_.file("stdout"));
    answer.err = readFile(folder_.file("stderr"));
    EXPECT_FALSE(sanitizerReport(answer.err)) << answer.err;
    return answer;
}

bool displayAvailable()
{
    const char* display = std::getenv("DISPLAY");
    // A set DISPLAY does not prove that a server answers, so xdotool has to reach it as well.
    return display && *display && runProcess({"xdotool", "getmouselocation"}).status == 0;
}

std::string Dialoghost::window(const std::string& title)
{
    const std::string id = findWindow(pid_, title);
    if (id.empty())
        throw std::runtime_error("no window titled \"" + title + "\"");
    window_ = id;
    // key() and type() name no window and go to whichever has the focus; --sync waits until the
    // focus has really moved.
    xdotool({"windowfocus", "--sync", id});
    return id;
}

void Dialoghost::click(int x, int y)
{
    xdotool({"mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click", "1"});
}

void Dialoghost::doubleClick(int x, int y)
{
    // Both clicks come from one xdotool run, so no process start falls between them.
    xdotool({"mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click", "--repeat", "2", "1"});
}

void Dialoghost::pointAt(int x, int y)
{
    xdotool({"mousemove", "--window", window_, std::to_string(x), std::to_string(y)});
}

int Dialoghost::countPixels(int x, int y, int w, int h, int r, int g, int b)
{
    const std::string crop =
        std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
    // Plain PPM: "P3 w h 255" then the samples as decimal numbers.
    std::istringstream ppm(runChecked({"timeout", "10", "import", "-window", window_, "-crop", crop, "+repage",
                                       "-depth", "8", "-compress", "none", "ppm:-"}));
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    ppm >> magic >> width >> height >> maximum;
    int count = 0;
    // Each channel must differ by less than 60, so a wanted 200 accepts 141 to 255. Output that is
    // empty or cut short ends the loop early and gives a lower count.
    for (int i = 0, red, green, blue; i < width * height && (ppm >> red >> green >> blue); ++i)
        if (std::abs(red - r) < 60 && std::abs(green - g) < 60 && std::abs(blue - b) < 60)
            ++count;
    return count;
}

void Dialoghost::key(const std::string& name)
{
    xdotool({"key", "--clearmodifiers", name});
}

void Dialoghost::type(const std::string& text)
{
    xdotool({"type", "--delay", "5", text});
}

std::pair<int, int> Dialoghost::size()
{
    std::istringstream shell(xdotool({"getwindowgeometry", "--shell", window_}));
    int width = 0;
    int height = 0;
    // The --shell form prints NAME=value lines; a value that does not appear stays 0.
    for (std::string line; std::getline(shell, line);) {
        if (line.rfind("WIDTH=", 0) == 0)
            width = std::stoi(line.substr(6));
        if (line.rfind("HEIGHT=", 0) == 0)
            height = std::stoi(line.substr(7));
    }
    return {width, height};
}

void Dialoghost::closeBox()
{
    runChecked({ORVANE_X_CLOSE_WINDOW, window_});
}

std::string Dialoghost::runLog() const
{
    return readFile(folder_.file("Dlghost_Log.txt"));
}

} // namespace orvane::test
