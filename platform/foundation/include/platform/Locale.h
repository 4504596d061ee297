#pragma once
#include <string>
#include <vector>

namespace platform {
// The user's preferred languages, most preferred first, as BCP 47 tags
// ("zh-Hant-TW", "en-US"), read from LANGUAGE, LC_ALL, LC_MESSAGES and LANG.
// Never empty: "en" when nothing is set.
std::vector<std::string> preferredLanguages();
} // namespace platform
