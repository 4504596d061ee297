#pragma once
// Lines for the system log (syslog), besides the agent's own log.
#include <string>

// The line is written by a thread of its own, in the order posted; the
// lines still queued are written before a normal exit.
void systemLog(const std::string& message);

// Returns once every line logged so far is in the system log: for a process
// about to end without running its exit handlers, or to replace itself.
void flushSystemLog();

// A line of a request that anyone who can reach the port may send (one of
// no session that passed its challenge, or a connection not yet read):
// together such lines add only a bounded amount to the system log.
void anonymousSystemLog(const std::string& message);
