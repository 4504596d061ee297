#pragma once
// The agent's version as pages read it.
inline constexpr const char* kAgentVersion = "4.3.1.6";
