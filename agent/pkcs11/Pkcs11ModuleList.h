#pragma once
// The PKCS#11 modules the token library tries, in order: the lines of the
// pkcs11-modules setting, or without it the vendors' modules beside the agent
// and the eToken module in its system place.
#include <string>
#include <vector>

inline constexpr const char* kPkcs11ModulesSetting = "pkcs11-modules";
// The longest module list handed to the library, in bytes.
inline constexpr std::size_t kModuleListLimit = 4095;

// The vendors' module files when the setting is absent.
std::vector<std::string> defaultPkcs11Modules(const std::string& agentFolder);

// The comma-separated list of the candidates that are absolute paths of
// existing files (a missing vendor module would make the library refuse the
// whole list) and hold no comma. Whole paths only: one that would take the
// list beyond kModuleListLimit bytes is left out.
std::string joinExistingModules(const std::vector<std::string>& candidates);

// The list from the setting, or from the defaults without it.
std::string pkcs11ModuleList(const std::string& agentFolder);
