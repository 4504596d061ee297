#pragma once
// A display of a test's own (Xvfb) and xdotool's hands on the agent's windows.
#include <cstdlib>
#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "support/display.h"
#include "support/private_display.h"

namespace orvane::test {

inline const std::vector<std::string> kDesktop = {"LANG=C.UTF-8", "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"};

// Points the test and the agents it starts at the display and at a home
// folder of the test's own.
inline void useDisplayAndHome(const PrivateDisplay& display, const std::string& home)
{
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
}

} // namespace orvane::test
