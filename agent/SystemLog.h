#pragma once
// Lines for the system log (syslog), besides the agent's own log.
#include <string>

void systemLog(const std::string& message);
