#pragma once
#include <string>

#include <ui/WindowSpec.h>

// The frame the settings, about and alert windows share: 250 × 100 points,
// a close box that ends the run as cancelled (code 0).
ui::WindowSpec commonFrame();
// The common frame titled, on light grey, above ordinary windows (the
// settings and about windows).
ui::WindowSpec greyFrame(const std::string& title);
