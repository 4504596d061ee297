#pragma once
#include <ui/WindowSpec.h>

// The frame of the token windows: no title-bar buttons (only the window's own
// buttons end it), untitled. Without a display a modal run answers
// cancelCode, so the request goes on as if the user had cancelled.
ui::WindowSpec tokenWindowFrame(ui::Size content, int cancelCode, bool floating = true);
