#pragma once
// Helpers for tests that cross-check with command-line tools.
#include <string>
#include <vector>

namespace orvane_test {

struct ToolResult {
    int status = -1;    // exit status, -1 when the tool did not run or exit normally
    std::string output; // standard output and standard error together
};

// Runs a program found on PATH with these arguments, no shell involved.
ToolResult runTool(const std::vector<std::string>& argv);

// base64 text of bytes and bytes of a base64 text through the library's codec,
// sized with a first call that has a null destination.
std::string base64Text(const std::string& bytes);
std::string base64Bytes(const std::string& text);

// A fresh folder under the temporary folder, removed with its content.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Writes name in the folder and returns its path.
    std::string write(const std::string& name, const std::string& content) const;
    std::string path(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace orvane_test
