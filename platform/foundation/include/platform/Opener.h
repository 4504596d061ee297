#pragma once
#include <string>

namespace platform {
// Opens a file, folder or URL with the desktop's default handler
// (xdg-open started with an argument list, no shell). False when it could
// not be started.
[[nodiscard]] bool openWithDefaultApp(const std::string& pathOrUrl);
} // namespace platform
