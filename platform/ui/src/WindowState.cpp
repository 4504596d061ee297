/*
 * Lets the program read and change controls by id. Setters store the value in the control and then
 * pass it to the backend through changed(), so the state stays readable without a display. They
 * don't run validators or user callbacks, which belong to user input. An unknown id throws from
 * the lookup.
 */
#include "ui/Window.h"

#include "ui/WindowBackend.h"

namespace ui {

// Replaces the earlier callback, if one was set; an empty action removes it. onAction() and
// setValidator() work the same way.
void Window::onTextChange(const std::string& id, Action action)
{
    findTextField(id).onChange = std::move(action);
}

void Window::onAction(const std::string& id, Action action)
{
    findTextField(id).onAction = std::move(action);
}

void Window::setValidator(const std::string& id, Validator validator)
{
    findTextField(id).validator = std::move(validator);
}

std::string Window::text(const std::string& id) const
{
    return control(id).text;
}

void Window::setText(const std::string& id, const std::string& text)
{
    Control& control = find(id);
    // Stored as given, even if the field's validator would refuse it or the field isn't editable.
    control.text = text;
    changed(control);
}

bool Window::isEnabled(const std::string& id) const
{
    return control(id).enabled;
}

void Window::setEnabled(const std::string& id, bool enabled)
{
    Control& control = find(id);
    control.enabled = enabled;
    changed(control);
}

bool Window::isVisible(const std::string& id) const
{
    return control(id).visible;
}

void Window::setVisible(const std::string& id, bool visible)
{
    Control& control = find(id);
    control.visible = visible;
    changed(control);
}

void Window::setTextColor(const std::string& id, std::optional<Color> color)
{
    Control& control = find(id);
    control.style.color = color;
    changed(control);
}

void Window::setItems(const std::string& id, std::vector<std::string> items)
{
    Control& control = find(id);
    control.items = std::move(items);
    // The old index may not fit the new list, so the selection returns to the first item, or to -1
    // for an empty list. onIndex isn't called.
    control.selected = control.items.empty() ? -1 : 0;
    changed(control);
}

int Window::selectedIndex(const std::string& id) const
{
    return control(id).selected;
}

void Window::selectIndex(const std::string& id, int index)
{
    Control& control = find(id);
    // -1 clears the selection. With three items, -1 to 2 are taken and 3 is ignored. The size is
    // cast to int because comparing -1 with an unsigned size would make it huge and refuse it.
    if (index < -1 || index >= static_cast<int>(control.items.size()))
        return;
    control.selected = index;
    changed(control);
}

void Window::setRows(const std::string& id, std::vector<std::vector<std::string>> rows)
{
    Control& control = find(id);
    // Replaces all rows at once; userClickRow() checks later clicks against the new count.
    control.rows = std::move(rows);
    changed(control);
}

bool Window::isChecked(const std::string& id) const
{
    return control(id).checked;
}

void Window::setChecked(const std::string& id, bool checked)
{
    Control& control = find(id);
    control.checked = checked;
    changed(control);
}

void Window::setFocus(const std::string& id)
{
    // Called only for its exception, so a wrong id fails even when there is no backend to focus.
    find(id);
    if (backend_)
        backend_->focus(id);
}

void Window::setTitle(const std::string& title)
{
    // Kept in the spec as well, so later error messages name the window by its new title.
    spec_.title = title;
    if (backend_)
        backend_->titleChanged(title);
}

} // namespace ui
