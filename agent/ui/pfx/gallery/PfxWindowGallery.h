#pragma once
// The PFX windows in the window gallery.
#include <functional>
#include <map>
#include <string>

using GalleryWindows = std::map<std::string, std::function<void()>>;

// The windows given, with the PFX windows added.
GalleryWindows withPfxWindows(GalleryWindows windows);
