/*
 * Holds a colour as red, green and blue from 0 to 255, black by default, equal when all three
 * channels match.
 */
#pragma once
#include <cstdint>

namespace ui {

struct Color {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    bool operator==(const Color& other) const { return red == other.red && green == other.green && blue == other.blue; }
    bool operator!=(const Color& other) const { return !(*this == other); }
};

inline constexpr Color kRed{255, 0, 0};
inline constexpr Color kLightGray{170, 170, 170};

} // namespace ui
