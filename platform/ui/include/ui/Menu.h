#pragma once
#include <string>
#include <vector>

#include "ui/MenuItem.h"

namespace ui {

// A menu's items and what choosing one does, the same for every toolkit.
class Menu {
public:
    Menu() = default;
    explicit Menu(std::vector<MenuItem> items);

    const std::vector<MenuItem>& items() const { return items_; }

    // The user chose the item: a checkable item flips its mark first, then
    // the item's action runs.
    void activate(const std::string& id);

    bool isChecked(const std::string& id) const;
    void setChecked(const std::string& id, bool checked);

private:
    MenuItem& find(const std::string& id);
    const MenuItem& find(const std::string& id) const;

    std::vector<MenuItem> items_;
};

} // namespace ui
