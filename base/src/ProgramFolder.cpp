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

} // namespace orvane
