#pragma once
// The framework's lines for the system log (syslog).
#include <string>

namespace zelaatm {

void systemLog(const std::string& line);

} // namespace zelaatm
