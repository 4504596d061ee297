/*
 * Applies user input to controls. Each method looks the control up, refuses input that its kind,
 * state or range doesn't allow, stores the new value, then runs the callback, which therefore sees
 * the updated window. The backend isn't told through changed(), unlike with the setters. The
 * result says whether the input was taken; an unknown id throws.
 */
#include "ui/Window.h"

namespace ui {
namespace {

// Callbacks run from copies: a callback may replace the one it came from.
template <typename Callback, typename... Args>
bool call(Callback callback, Args... args)
{
    // An unset std::function would throw std::bad_function_call if called.
    if (!callback)
        return false;
    callback(args...);
    return true;
}

bool inRange(int index, std::size_t size)
{
    // The negative test comes first, since -1 cast to std::size_t would be a huge number. With
    // three rows, 0 to 2 pass.
    return index >= 0 && static_cast<std::size_t>(index) < size;
}

} // namespace

bool Window::accepts(const Control& control)
{
    return control.enabled && control.visible;
}

bool Window::userEdit(const std::string& id, const std::string& newText)
{
    Control& field = findTextField(id);
    if (!accepts(field) || !field.editable)
        return false;
    // Copied for the same reason as the callbacks. It judges the whole new text, not just the
    // typed part, and a refusal leaves the old text with no onChange.
    Validator validator = field.validator;
    if (validator && !validator(newText))
        return false;
    field.text = newText;
    call(field.onChange);
    return true;
}

bool Window::userReturn(const std::string& id)
{
    Control& field = findTextField(id);
    // Return changes no state, so it counts as taken only if an action ran. Clicks on buttons and
    // rows follow the same rule.
    return accepts(field) && field.editable && call(field.onAction);
}

bool Window::userClick(const std::string& id)
{
    Control& button = find(id);
    return button.kind == ControlKind::Button && accepts(button) && call(button.onClick);
}

bool Window::userClickRow(const std::string& id, int row)
{
    Control& table = find(id);
    if (table.kind != ControlKind::Table || !accepts(table) || !inRange(row, table.rows.size()))
        return false;
    return call(table.onIndex, row);
}

bool Window::userSelect(const std::string& id, int index)
{
    Control& combo = find(id);
    if (combo.kind != ControlKind::ComboBox || !accepts(combo) || !inRange(index, combo.items.size()))
        return false;
    combo.selected = index;
    // The result is ignored: the selection has changed even if nobody listens.
    call(combo.onIndex, index);
    return true;
}

bool Window::userToggle(const std::string& id, bool checked)
{
    Control& box = find(id);
    if (box.kind != ControlKind::CheckBox || !accepts(box))
        return false;
    box.checked = checked;
    call(box.onClick);
    return true;
}

bool Window::userClose()
{
    if (!spec_.closable)
        return false;
    // Ending the run goes through endModal(), so a close while another session is on top waits for
    // that session to finish.
    if (isModal())
        endModal(spec_.cancelCode);
    else
        hide();
    return true;
}

} // namespace ui
