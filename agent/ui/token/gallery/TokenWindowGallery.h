#pragma once
// The token windows in the window gallery.
#include <functional>
#include <map>
#include <string>

using GalleryWindows = std::map<std::string, std::function<void()>>;

// The windows given, with the token windows added.
GalleryWindows withTokenWindows(GalleryWindows windows);
