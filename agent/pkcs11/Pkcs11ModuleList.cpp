/*
 * Builds the module list from the setting's lines, or from the defaults without it, keeping the
 * candidates' order and passing over paths that are unusable or would overrun the limit.
 */
#include "Pkcs11ModuleList.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/Settings.h"

namespace {

constexpr const char* kETokenModule = "/usr/lib/libeToken.so";

bool isUsableModule(const std::string& path)
{
    std::error_code error;
    return !path.empty() && path.front() == '/' && path.find(',') == std::string::npos &&
           std::filesystem::is_regular_file(path, error);
}

} // namespace

std::vector<std::string> defaultPkcs11Modules(const std::string& agentFolder)
{
    return {agentFolder + "/libHiCOSPKCS11.so", agentFolder + "/libZELAPKCS11.so", kETokenModule,
            agentFolder + "/libGTTknP11.so"};
}

std::string joinExistingModules(const std::vector<std::string>& candidates)
{
    std::string list;
    for (const std::string& path : candidates) {
        if (!isUsableModule(path))
            continue;
        const std::size_t added = path.size() + (list.empty() ? 0 : 1);
        // Skips rather than stops, since a shorter path further on may still fit: with 4090 bytes
        // used, a 5-byte path needs 6 with its comma and is left out, while a 4-byte one fits
        // exactly.
        if (list.size() + added > kModuleListLimit)
            continue;
        if (!list.empty())
            list += ',';
        list += path;
    }
    return list;
}

std::string pkcs11ModuleList(const std::string& agentFolder)
{
    const std::optional<std::vector<std::string>> configured = platform::readSettingLines(kPkcs11ModulesSetting);
    return joinExistingModules(configured ? *configured : defaultPkcs11Modules(agentFolder));
}
