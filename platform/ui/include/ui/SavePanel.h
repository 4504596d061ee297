#pragma once
#include <string>

namespace ui {

// A chooser for the path of a file to write.
struct SavePanel {
    std::string title;
    std::string directory;
    std::string fileName;
    bool canCreateDirectories = true;
};

} // namespace ui
