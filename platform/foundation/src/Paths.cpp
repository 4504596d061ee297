#include "platform/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace platform {
namespace {

std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return (value && *value) ? std::string(value) : fallback;
}

std::string configHome() {
    return envOr("XDG_CONFIG_HOME", homeDirectory() + "/.config");
}

// Reads one entry of user-dirs.dirs, such as XDG_DESKTOP_DIR="$HOME/Desktop".
std::string userDir(const std::string& key, const std::string& fallbackName) {
    const std::string home = homeDirectory();
    std::ifstream in(configHome() + "/user-dirs.dirs");
    std::string line;
    const std::string prefix = key + "=\"";
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0 || line.back() != '"')
            continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (value.compare(0, 5, "$HOME") == 0)
            value = home + value.substr(5);
        if (!value.empty() && value.front() == '/')
            return value;
    }
    return home + "/" + fallbackName;
}

} // namespace

std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

std::string desktopDirectory() { return userDir("XDG_DESKTOP_DIR", "Desktop"); }

std::string downloadsDirectory() { return userDir("XDG_DOWNLOAD_DIR", "Downloads"); }

std::string settingsDirectory() { return configHome() + "/orvane-agent"; }

} // namespace platform
