#pragma once
#include <string>

// The folder that holds the running program (from /proc/self/exe, symbolic
// links resolved), without a trailing "/"; empty when it cannot be read.
// The libraries the agent loads lie beside the program.
std::string agentFolder();
