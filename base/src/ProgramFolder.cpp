#include "orvane/ProgramFolder.h"

#include <filesystem>
#include <system_error>

namespace orvane {

std::string programPath()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : program.string();
}

std::string programFolder()
{
    const std::string program = programPath();
    return program.empty() ? program : std::filesystem::path(program).parent_path().string();
}

namespace {

// <program folder>/<relative> when that folder exists (an installed tree),
// else the program folder itself (the build tree keeps everything together).
std::string installedOrProgramFolder(const char* relative)
{
    const std::string program = programFolder();
    if (program.empty())
        return {};
    std::error_code error;
    const std::filesystem::path installed = (std::filesystem::path(program) / relative).lexically_normal();
    if (std::filesystem::is_directory(installed, error))
        return installed.string();
    return program;
}

} // namespace

std::string libraryFolder()
{
    return installedOrProgramFolder(ORVANE_LIBRARYDIR_FROM_BINDIR);
}

std::string dataFolder()
{
    return installedOrProgramFolder(ORVANE_DATADIR_FROM_BINDIR);
}

} // namespace orvane
