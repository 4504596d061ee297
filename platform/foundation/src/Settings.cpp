/*
 * Turns a setting file into its meaningful lines, opening it again on each call. A file that
 * cannot be opened gives no value, while one with only blanks and comments gives an empty list.
 */
#include "platform/Settings.h"

#include "platform/Paths.h"

#include <fstream>

namespace platform {
namespace {

std::string trimmed(const std::string& line) {
    const char* const blanks = " \t\r\n\v\f";
    const std::string::size_type first = line.find_first_not_of(blanks);
    if (first == std::string::npos)
        return "";
    // For " ab " first is 1 and the last non-blank 2, so the length is 2.
    return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

} // namespace

std::string settingPath(const std::string& name) { return settingsDirectory() + "/" + name; }

std::optional<std::vector<std::string>> readSettingLines(const std::string& name) {
    std::ifstream in(settingPath(name));
    if (!in)
        return std::nullopt;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        std::string text = trimmed(line);
        // Tested after trimming, so an indented # line is dropped too.
        if (!text.empty() && text.front() != '#')
            lines.push_back(std::move(text));
    }
    return lines;
}

} // namespace platform
