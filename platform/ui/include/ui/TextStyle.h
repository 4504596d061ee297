#pragma once
#include <optional>

#include "ui/Color.h"

namespace ui {

enum class Alignment { Left, Center, Right };

// How a control draws its text. A size of 0 is the system size.
struct TextStyle {
    double size = 0;
    std::optional<Color> color; // none: the theme's colour
    Alignment alignment = Alignment::Left;

    static TextStyle ofSize(double size, Alignment alignment = Alignment::Left)
    {
        TextStyle style;
        style.size = size;
        style.alignment = alignment;
        return style;
    }
};

inline constexpr double kSystemFontSize = 13;

} // namespace ui
