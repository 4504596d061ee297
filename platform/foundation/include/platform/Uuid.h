#pragma once
#include <string>

namespace platform {
// A new random UUID in its 36-character text form, upper case.
std::string newUuidString();
} // namespace platform
