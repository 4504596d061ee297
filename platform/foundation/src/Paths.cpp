/*
 * Looks up the desktop and downloads folders in user-dirs.dirs, reading the file afresh on each
 * call. The first matching line that yields an absolute path wins; otherwise the fallback name
 * under the home folder is returned.
 */
#include "platform/Paths.h"

#include <fstream>

namespace platform {
namespace {

// Reads one entry of user-dirs.dirs, such as XDG_DESKTOP_DIR="$HOME/Desktop".
std::string userDir(const std::string& key, const std::string& fallbackName)
{
    const std::string home = homeDirectory();
    std::ifstream in(configHomeDirectory() + "/user-dirs.dirs");
    std::string line;
    const std::string prefix = key + "=\"";
    while (std::getline(in, line)) {
        // An empty line fails the prefix test first, so back() is not reached on one.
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

std::string desktopDirectory()
{
    return userDir("XDG_DESKTOP_DIR", "Desktop");
}

std::string downloadsDirectory()
{
    return userDir("XDG_DOWNLOAD_DIR", "Downloads");
}

} // namespace platform
