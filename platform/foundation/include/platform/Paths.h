#pragma once
#include <string>

namespace platform {
// The user's home folder: $HOME, else the password database entry.
std::string homeDirectory();
// XDG user folders (user-dirs.dirs), falling back to ~/Desktop and ~/Downloads.
std::string desktopDirectory();
std::string downloadsDirectory();
// $XDG_CONFIG_HOME/orvane-agent (default ~/.config/orvane-agent).
std::string settingsDirectory();
} // namespace platform
