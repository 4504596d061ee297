/*
 * Finds menu items by id and runs them. Both find() overloads share one search, and an unknown id
 * throws std::out_of_range.
 */
#include "ui/Menu.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace ui {

Menu::Menu(std::vector<MenuItem> items) : items_(std::move(items)) {}

void Menu::activate(const std::string& id)
{
    MenuItem& item = find(id);
    // The check mark flips before the action runs, so the action reads the new state through
    // isChecked().
    if (item.checkable)
        item.checked = !item.checked;
    if (item.action) {
        auto action = item.action; // the action may replace the menu's items
        action();
    }
}

bool Menu::isChecked(const std::string& id) const
{
    return find(id).checked;
}

void Menu::setChecked(const std::string& id, bool checked)
{
    find(id).checked = checked;
}

MenuItem& Menu::find(const std::string& id)
{
    return const_cast<MenuItem&>(std::as_const(*this).find(id));
}

const MenuItem& Menu::find(const std::string& id) const
{
    // Separators are passed over, so an id never matches one. Where ids repeat, the first item
    // wins.
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const MenuItem& item) { return !item.isSeparator() && item.id == id; });
    if (it == items_.end())
        throw std::out_of_range("no menu item \"" + id + "\"");
    return *it;
}

} // namespace ui
