#pragma once
#include <functional>
#include <string>

namespace ui {

// One entry of a menu. An item without an id is a separator.
struct MenuItem {
    std::string id;
    std::string title;
    std::function<void()> action;
    bool checkable = false;
    bool checked = false;

    static MenuItem separator() { return {}; }
    bool isSeparator() const { return id.empty(); }
};

} // namespace ui
