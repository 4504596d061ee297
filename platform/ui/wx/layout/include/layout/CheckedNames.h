#pragma once
// The command line of a window gallery's check: "--check [NAME...]".
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace layout {

// The names the check asks for (all when it names none); nothing when the
// command line is not a check.
inline std::optional<std::vector<std::string>> checkedNames(int argc, char** argv, std::vector<std::string> all)
{
    if (argc < 2 || std::strcmp(argv[1], "--check") != 0)
        return std::nullopt;
    if (argc == 2)
        return all;
    return std::vector<std::string>(argv + 2, argv + argc);
}

} // namespace layout
