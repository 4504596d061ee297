#pragma once
#include <optional>
#include <string>

#include "ui/Color.h"
#include "ui/Geometry.h"

namespace ui {

// What a window is made with. Windows have a fixed content size.
struct WindowSpec {
    std::string title;
    Size content;
    // With a close box the window manager can close the window: a modal run
    // then ends with cancelCode, a window shown without a modal run hides.
    // Without one, the window manager's close is refused.
    bool closable = true;
    // What runModal() answers when the close box ends the run, and at once
    // when there is no display.
    int cancelCode = 0;
    bool floating = false; // kept above ordinary windows
    // Where the window first shows: centred on the screen, or with its lower
    // left corner at the screen's lower left corner (the screen origin).
    enum class Placement { Centred, ScreenOrigin };
    Placement placement = Placement::Centred;
    std::optional<Color> background;
};

} // namespace ui
