#pragma once
// Places and sizes in points. A frame's origin is the lower left corner of the
// window's content area, y growing upwards; each toolkit converts once.

namespace ui {

struct Size {
    int width = 0;
    int height = 0;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

} // namespace ui
