#pragma once
#include <string>

namespace platform {
// The user's home folder: $HOME, else the password database entry.
std::string homeDirectory();
// $XDG_CONFIG_HOME, else ~/.config.
std::string configHomeDirectory();
// $XDG_CONFIG_HOME/orvane-agent (default ~/.config/orvane-agent).
std::string settingsDirectory();
} // namespace platform
