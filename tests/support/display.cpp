#include "support/display.h"

#include <sstream>
#include <thread>

namespace orvane::test {

std::vector<std::pair<std::string, std::string>> visibleWindows(pid_t pid)
{
    // Not --sync: a search that matches nothing fails at once, and the
    // caller decides how long to look.
    const CommandResult ids =
        runCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, "", std::chrono::seconds(15));
    std::vector<std::pair<std::string, std::string>> windows;
    std::istringstream lines(ids.exitCode == 0 ? ids.out : std::string());
    for (std::string id; std::getline(lines, id);) {
        const CommandResult name = runCommand({"xdotool", "getwindowname", id}, "", std::chrono::seconds(15));
        // A window that went between the two calls has no name to read.
        if (name.exitCode == 0)
            windows.emplace_back(id, name.out.substr(0, name.out.find('\n')));
    }
    return windows;
}

std::string findWindow(pid_t pid, const std::string& title, std::chrono::steady_clock::duration within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    do {
        for (const auto& [id, name] : visibleWindows(pid))
            if (name == title)
                return id;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return "";
}

} // namespace orvane::test
