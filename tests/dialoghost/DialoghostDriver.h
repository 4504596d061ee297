#pragma once
// Runs the real dialoghost program in a temporary folder and acts as its
// user with xdotool under the test display.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/display.h"
#include "support/temp_dir.h"

namespace orvane::test {

struct Answer {
    int status = -1; // exit status, -1 when it did not exit normally
    std::string out; // standard output
    std::string err; // standard error
    // The answer line: the text after the last line end.
    std::string line() const;
};

// The program under test, started at construction in a folder of its own
// (its run log lands there) with a test HOME and XDG_CONFIG_HOME. Stopped by
// its pid when the test did not end it.
class Dialoghost {
public:
    // prepare runs on the program's folder before the start; environment
    // holds "NAME=value" entries that replace the test's own; program is the
    // executable, the build's dialoghost when empty.
    explicit Dialoghost(const std::vector<std::string>& args, bool display = true,
                        const std::function<void(const std::string& folder)>& prepare = nullptr,
                        const std::vector<std::string>& environment = {}, const std::string& program = "");
    ~Dialoghost();
    Dialoghost(const Dialoghost&) = delete;
    Dialoghost& operator=(const Dialoghost&) = delete;

    // Waits for the program to end; fails the test on a sanitizer report.
    // The program, built with the sanitizers, checks for leaks as it ends,
    // which takes long on a busy machine.
    Answer wait(std::chrono::seconds timeout = kWindowDeadline);
    // Waits for a visible window of the program with exactly this title and
    // gives it the keyboard focus; answers its id.
    std::string window(const std::string& title);
    // Clicks at (x, y) inside the window last found.
    void click(int x, int y);
    void doubleClick(int x, int y);
    void key(const std::string& name);
    void type(const std::string& text);
    // The window's size as xdotool measures it.
    std::pair<int, int> size();
    // Counts the pixels of the window's area (x, y, w, h) as drawn on the
    // screen that are close to the colour (r, g, b).
    int countPixels(int x, int y, int w, int h, int r, int g, int b);
    // Moves the pointer to (x, y) inside the window.
    void pointAt(int x, int y);
    // Sends the window the close box's request.
    void closeBox();

    std::string runLog() const;
    const TempDir& folder() const { return folder_; }
    pid_t pid() const { return pid_; }

private:
    TempDir folder_;
    pid_t pid_ = -1;
    std::string window_;
};

// Runs xdotool with a time bound; answers its output.
bool displayAvailable();

} // namespace orvane::test
