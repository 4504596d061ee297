#pragma once
// The command line of a window gallery:
//   --list              the names it can show, one per line
//   NAME FILE.png       a picture of one window
//   --check [NAME...]   the layout check of the windows named (all when none)
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace layout {

struct GalleryCommand {
    enum class Mode { List, Capture, Check };
    Mode mode = Mode::List;
    // The windows to check, or the one window to capture.
    std::vector<std::string> names;
    // Where the capture goes.
    std::string file;
};

// The command the arguments give; nothing when they give none or name a
// window the gallery does not have. `checkable` are the windows the check
// covers; `captureOnly` can be captured and listed but not checked.
inline std::optional<GalleryCommand> galleryCommand(int argc, char** argv, const std::vector<std::string>& checkable,
                                                    const std::vector<std::string>& captureOnly = {})
{
    const auto among = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    GalleryCommand command;
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0)
        return command;
    if (argc >= 2 && std::strcmp(argv[1], "--check") == 0) {
        command.mode = GalleryCommand::Mode::Check;
        command.names = argc == 2 ? checkable : std::vector<std::string>(argv + 2, argv + argc);
        for (const std::string& name : command.names)
            if (!among(checkable, name))
                return std::nullopt;
        return command;
    }
    if (argc != 3 || (!among(checkable, argv[1]) && !among(captureOnly, argv[1])))
        return std::nullopt;
    command.mode = GalleryCommand::Mode::Capture;
    command.names = {argv[1]};
    command.file = argv[2];
    return command;
}

// Prints the names of --list, one per line.
inline void printNames(const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        std::printf("%s\n", name.c_str());
}

} // namespace layout
