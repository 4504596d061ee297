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

std::string libraryFolder()
{
    const std::string program = programFolder();
    if (program.empty())
        return {};
    std::error_code error;
    const std::filesystem::path installed =
        (std::filesystem::path(program) / ORVANE_LIBRARYDIR_FROM_BINDIR).lexically_normal();
    if (std::filesystem::is_directory(installed, error))
        return installed.string();
    return program;
}

} // namespace orvane
