#pragma once
#include <string>

namespace orvane {

// The path of the running executable, symbolic links resolved; empty when
// /proc/self/exe cannot be read.
std::string programPath();

// The folder of the running executable, without a trailing slash; empty
// when /proc/self/exe cannot be read.
std::string programFolder();

} // namespace orvane
