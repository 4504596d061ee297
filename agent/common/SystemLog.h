#pragma once
// Lines for the system log (syslog), besides the agent's own log.
#include <string>

void systemLog(const std::string& message);

// A line of a request that anyone who can reach the port may send (one of
// no session that passed its challenge, or a connection not yet read):
// together such lines add only a bounded amount to the system log.
void anonymousSystemLog(const std::string& message);
