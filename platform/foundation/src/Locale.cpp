#include "platform/Locale.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>

namespace platform {
namespace {

// "zh_TW.UTF-8" or "sr_RS@latin" to "zh-TW" and "sr-RS"; absent for the
// C locale and for nothing.
std::optional<std::string> languageTag(std::string locale)
{
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return std::nullopt;
    std::replace(locale.begin(), locale.end(), '_', '-');
    return locale;
}

std::string envValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Adds the locale's tag unless it is absent or already listed.
void addTag(std::vector<std::string>& tags, const std::string& locale)
{
    const std::optional<std::string> tag = languageTag(locale);
    if (tag && std::find(tags.begin(), tags.end(), *tag) == tags.end())
        tags.push_back(*tag);
}

} // namespace

std::vector<std::string> preferredLanguages()
{
    std::vector<std::string> tags;
    std::istringstream languages(envValue("LANGUAGE"));
    for (std::string entry; std::getline(languages, entry, ':');)
        addTag(tags, entry);
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        addTag(tags, envValue(name));
    if (tags.empty())
        tags.push_back("en");
    return tags;
}

} // namespace platform
