#pragma once
#include <string>

#include "platform/SettingsFolder.h"

namespace platform {
// XDG user folders (user-dirs.dirs), falling back to ~/Desktop and ~/Downloads.
std::string desktopDirectory();
std::string downloadsDirectory();
} // namespace platform
