#pragma once
#include <optional>
#include <string>
#include <vector>

namespace platform {
// Path of one setting file inside settingsDirectory().
std::string settingPath(const std::string& name);
// The lines of a setting file with surrounding blanks trimmed, leaving out
// blank lines and lines that start with "#". Absent when the file is missing.
std::optional<std::vector<std::string>> readSettingLines(const std::string& name);
} // namespace platform
