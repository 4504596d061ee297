#pragma once
#include <string>

// The folder of the libraries the agent loads (libZELACrypto, the USB key
// library, the default PKCS#11 modules), without a trailing "/": the program's
// own folder in the build tree, <prefix>/lib/orvane-agent when installed;
// empty when /proc/self/exe cannot be read.
std::string agentFolder();
