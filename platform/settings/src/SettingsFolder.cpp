/*
 * Builds each folder path from the one before: home, then configuration, then the agent's own.
 * Nothing is created or checked on disk here.
 */
#include "platform/SettingsFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

std::string homeDirectory()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

std::string configHomeDirectory()
{
    // Set but empty counts as unset, as with HOME.
    const char* value = std::getenv("XDG_CONFIG_HOME");
    return (value && *value) ? std::string(value) : homeDirectory() + "/.config";
}

std::string settingsDirectory()
{
    return configHomeDirectory() + "/orvane-agent";
}

} // namespace platform
