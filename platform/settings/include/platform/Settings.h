#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/SettingsFolder.h"

namespace platform {
// Path of one setting file inside settingsDirectory().
std::string settingPath(const std::string& name);
// The lines of a setting file with surrounding blanks trimmed, leaving out
// blank lines and lines that start with "#". Absent when the file is missing.
std::optional<std::vector<std::string>> readSettingLines(const std::string& name);
// Creates a setting file that does not exist yet, readable by its user only,
// whole or not at all: the content is written and synced to a temporary file
// in the settings folder, which is then linked into place without replacing
// an existing file. The settings folder is made (mode 0700) when missing.
// False when the file exists already or cannot be written.
[[nodiscard]] bool createPrivateSetting(const std::string& name, const std::string& content);
} // namespace platform
