#pragma once
// The card framework's windows in the window gallery.
#include <functional>
#include <map>
#include <string>

// The windows given, with the card framework's windows added.
std::map<std::string, std::function<void()>> withAtmWindows(std::map<std::string, std::function<void()>> windows);
