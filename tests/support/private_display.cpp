#include "support/private_display.h"

#include <chrono>
#include <sstream>

#include "support/process.h"

namespace orvane::test {
namespace {

constexpr const char* kScreen = "1024x768x24";
// Beyond the script's own deadline for the display to come up.
constexpr std::chrono::seconds kScriptLimit{90};

// The value of `export NAME=value` among the lines the script printed.
std::string exported(const std::string& lines, const std::string& name)
{
    const std::string prefix = "export " + name + "=";
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
    return "";
}

} // namespace

PrivateDisplay::PrivateDisplay()
{
    const CommandResult started = runCommand({ORVANE_SERVICES_SCRIPT, "start", kScreen}, "", kScriptLimit);
    if (started.exitCode != 0)
        return;
    folder_ = exported(started.out, "ORVANE_SERVICES_DIR");
    name_ = exported(started.out, "DISPLAY");
}

PrivateDisplay::~PrivateDisplay()
{
    if (!folder_.empty())
        runCommand({ORVANE_SERVICES_SCRIPT, "stop", folder_}, "", kScriptLimit);
}

} // namespace orvane::test
