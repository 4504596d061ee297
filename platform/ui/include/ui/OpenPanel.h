#pragma once
#include <string>
#include <vector>

namespace ui {

// A chooser for one existing file or folder.
struct OpenPanel {
    std::string title;
    std::string directory;              // where it starts; empty: anywhere
    std::vector<std::string> fileTypes; // extensions without the dot; empty: any
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
};

} // namespace ui
