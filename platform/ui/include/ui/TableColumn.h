/*
 * Pairs a table column's title with its width, 0 by default.
 */
#pragma once
#include <string>

namespace ui {

struct TableColumn {
    std::string title;
    int width = 0;
};

} // namespace ui
