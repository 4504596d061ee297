#pragma once
// A display of a test's own (Xvfb) and xdotool's hands on the agent's windows.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <sstream>
#include <thread>
#include <utility>
#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "support/display.h"
#include "support/private_display.h"

namespace orvane::test {

inline const std::vector<std::string> kDesktop = {"LANG=C.UTF-8", "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"};

// The visible window of the process with this title, given the focus;
// empty when none shows up.
inline std::string focusWindow(pid_t pid, const std::string& title)
{
    const std::string window = findWindow(pid, title);
    if (!window.empty())
        xdotool({"windowfocus", "--sync", window});
    return window;
}

// True once the window is no longer shown among the process's visible
// windows (within `within`, the window deadline unless told).
inline bool waitUntilGone(pid_t pid, const std::string& window, Clock::duration within = kWindowDeadline)
{
    const auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
        const auto windows = visibleWindows(pid);
        if (std::none_of(windows.begin(), windows.end(), [&](const auto& shown) { return shown.first == window; }))
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The width and height of a window.
inline std::pair<int, int> windowSize(const std::string& window)
{
    std::istringstream shell(xdotool({"getwindowgeometry", "--shell", window}));
    std::pair<int, int> size;
    for (std::string line; std::getline(shell, line);) {
        if (line.rfind("WIDTH=", 0) == 0)
            size.first = std::stoi(line.substr(6));
        else if (line.rfind("HEIGHT=", 0) == 0)
            size.second = std::stoi(line.substr(7));
    }
    return size;
}

inline void clickIn(const std::string& window, int x, int y)
{
    moveAndClick({"--window", window, std::to_string(x), std::to_string(y)});
}

// Clicks a point given from the lower right corner of the window.
inline void clickFromLowerRight(const std::string& window, int left, int up)
{
    const auto [width, height] = windowSize(window);
    clickIn(window, width - left, height - up);
}

// The window that holds the keyboard focus.
inline std::string focusedWindow()
{
    std::string focused = xdotool({"getwindowfocus"});
    focused.erase(focused.find_last_not_of('\n') + 1);
    return focused;
}

// Gives the window the focus; false when it could not have it (it may have
// gone meanwhile).
inline bool giveFocus(const std::string& window)
{
    try {
        xdotool({"windowfocus", "--sync", window});
    } catch (const std::runtime_error&) {
        return false;
    }
    return focusedWindow() == window;
}

// Puts `path` into the chooser's location field: ctrl+L opens the field (or
// keeps it) and puts the focus there, and the path is typed over everything
// in it. The chooser may still be reading its first folder, which resets the
// field: the path is typed twice.
inline void typeLocation(const std::string& path)
{
    xdotool({"key", "--clearmodifiers", "ctrl+l"});
    for (int round = 0; round < 2; ++round) {
        xdotool({"key", "--clearmodifiers", "ctrl+a"});
        xdotool({"type", "--delay", "30", path});
    }
}

// Presses Return in the chooser until it has gone. The location field
// completes what is typed in the background, and a Return that comes while
// it does only ends the completion: the chooser stays, showing the path, and
// a person presses Return again. On a busy machine the chooser can also be
// late with its folder, which empties the field, or lose the focus: before
// each further Return it is given the focus again and the path is typed
// again. A key is pressed only once the chooser holds the focus, so none
// reaches the window behind it.
inline bool returnUntilGone(pid_t pid, const std::string& chooser, const std::string& path)
{
    const auto deadline = Clock::now() + kWindowDeadline;
    for (bool first = true; Clock::now() < deadline; first = false) {
        if (focusedWindow() != chooser && !giveFocus(chooser)) {
            if (waitUntilGone(pid, chooser, 1s))
                return true;
            continue;
        }
        if (!first)
            typeLocation(path);
        xdotool({"key", "Return"});
        if (waitUntilGone(pid, chooser, 5s))
            return true;
    }
    std::cerr << "the chooser " << chooser << " stays; the focus is on " << focusedWindow() << '\n';
    return false;
}

// Picks a path in the GTK file chooser `chooser` of the process, which has
// the focus, as a person does: the path is typed into the location field;
// Return takes a file (in an open or a save panel), the chooser's select
// button (the last of its buttons, in the lower right corner) a folder. True
// once the chooser has gone.
inline bool pickInChooser(pid_t pid, const std::string& chooser, const std::string& path, bool folder)
{
    typeLocation(path);
    if (!folder)
        return returnUntilGone(pid, chooser, path);
    clickFromLowerRight(chooser, 50, 24);
    return waitUntilGone(pid, chooser);
}

// Points the test and the agents it starts at the display and at a home
// folder of the test's own.
inline void useDisplayAndHome(const PrivateDisplay& display, const std::string& home)
{
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
}

} // namespace orvane::test
