#pragma once
#include <string>

namespace orvane {

// The path of the running executable, symbolic links resolved; empty when
// /proc/self/exe cannot be read.
std::string programPath();

// The folder of the running executable, without a trailing slash; empty
// when /proc/self/exe cannot be read.
std::string programFolder();

// The folder of the libraries the program loads by path: the installed
// library folder (<prefix>/lib/orvane-agent beside <prefix>/bin) when the
// program runs from an installed tree, else the program's own folder (the
// build tree keeps them side by side). Empty when programFolder() is.
std::string libraryFolder();

// The folder of the program's data files: the installed data folder
// (<prefix>/share/orvane-agent beside <prefix>/bin) when the program runs
// from an installed tree, else the program's own folder. Empty when
// programFolder() is.
std::string dataFolder();

} // namespace orvane
