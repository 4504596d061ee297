/*
 * Builds a window's list of controls and finds them again by id. The add methods fill in a Control
 * and pass it to add(), which stores it and tells the backend. Controls hold the window's state
 * whether or not a backend exists, so the calls to backend_ are guarded. Lookups go through
 * control(), directly or by way of find(), and throw on an unknown id.
 */
#include "ui/Window.h"

#include <stdexcept>
#include <utility>

#include "ui/Toolkit.h"
#include "ui/WindowBackend.h"

namespace ui {

Window::Window(Toolkit& toolkit, WindowSpec spec) : toolkit_(toolkit), spec_(std::move(spec)) {}

// Defined here, where WindowBackend is complete, so that the owned backend can be deleted.
Window::~Window() = default;

// Separate from the constructor because the toolkit needs an existing window to create its
// backend. A null backend is allowed. Controls added before this call aren't announced to the
// backend.
void Window::attach(std::unique_ptr<WindowBackend> backend)
{
    backend_ = std::move(backend);
}

void Window::add(Control control)
{
    // Ids must be unique within the window, as they are the only key for lookups. The check
    // precedes the insertion, so a refused control leaves the list unchanged.
    for (const Control& existing : controls_)
        if (existing.id == control.id)
            throw std::invalid_argument("window \"" + spec_.title + "\" has a control \"" + control.id + "\" already");
    // The backend is given the stored control, not the argument, which has been moved from.
    const Control& added = controls_.emplace_back(std::move(control));
    if (backend_)
        backend_->controlAdded(added);
}

namespace {

// Sets what every control needs; the other members keep the defaults of Control until the caller
// fills them in.
Control make(ControlKind kind, const std::string& id, Rect frame)
{
    Control control;
    control.kind = kind;
    control.id = id;
    control.frame = frame;
    return control;
}

// Shared by plain and secure fields, so both take the same options. The strings are moved out of
// the by-value options.
Control makeField(ControlKind kind, const std::string& id, Rect frame, FieldOptions options)
{
    Control field = make(kind, id, frame);
    field.style = options.style;
    field.text = std::move(options.text);
    field.placeholder = std::move(options.placeholder);
    field.editable = options.editable;
    field.bordered = options.bordered;
    field.multiline = options.multiline;
    return field;
}

} // namespace

void Window::addLabel(const std::string& id, Rect frame, const std::string& text, TextStyle style)
{
    Control label = make(ControlKind::Label, id, frame);
    label.style = style;
    label.text = text;
    add(std::move(label));
}

void Window::addTextField(const std::string& id, Rect frame, FieldOptions options)
{
    add(makeField(ControlKind::TextField, id, frame, std::move(options)));
}

void Window::addSecureField(const std::string& id, Rect frame, FieldOptions options)
{
    // A secure field is a single line, whatever the caller's options say.
    options.multiline = false;
    add(makeField(ControlKind::SecureField, id, frame, std::move(options)));
}

void Window::addButton(const std::string& id, Rect frame, const std::string& title, TextStyle style, Action onClick)
{
    Control button = make(ControlKind::Button, id, frame);
    button.style = style;
    button.text = title;
    button.onClick = std::move(onClick);
    add(std::move(button));
}

void Window::addTable(const std::string& id, Rect frame, std::vector<TableColumn> columns, IndexAction onRowClick)
{
    Control table = make(ControlKind::Table, id, frame);
    table.columns = std::move(columns);
    table.onIndex = std::move(onRowClick);
    add(std::move(table));
}

void Window::addComboBox(const std::string& id, Rect frame, std::vector<std::string> items, IndexAction onSelect)
{
    Control combo = make(ControlKind::ComboBox, id, frame);
    // Must be worked out before items is moved from on the next line. The first item starts
    // selected; -1 means that there is none.
    combo.selected = items.empty() ? -1 : 0;
    combo.items = std::move(items);
    combo.onIndex = std::move(onSelect);
    add(std::move(combo));
}

void Window::addCheckBox(const std::string& id, Rect frame, const std::string& title, bool checked, Action onToggle)
{
    Control box = make(ControlKind::CheckBox, id, frame);
    box.text = title;
    box.checked = checked;
    box.onClick = std::move(onToggle);
    add(std::move(box));
}

void Window::addImage(const std::string& id, Rect frame, const std::string& path)
{
    Control image = make(ControlKind::Image, id, frame);
    image.imagePath = path;
    add(std::move(image));
}

void Window::addTextView(const std::string& id, Rect frame)
{
    Control view = make(ControlKind::TextView, id, frame);
    view.bordered = true;
    view.multiline = true;
    add(std::move(view));
}

const Control& Window::control(const std::string& id) const
{
    for (const Control& control : controls_)
        if (control.id == id)
            return control;
    throw std::out_of_range("window \"" + spec_.title + "\" has no control \"" + id + "\"");
}

Control& Window::find(const std::string& id)
{
    // Reuses the const lookup and its exception. Casting const away is sound because this overload
    // is called on a non-const window.
    return const_cast<Control&>(std::as_const(*this).control(id));
}

// Guards the members that only text fields use: an unknown id throws std::out_of_range, another
// kind of control std::invalid_argument.
Control& Window::findTextField(const std::string& id)
{
    Control& control = find(id);
    if (!control.isTextField())
        throw std::invalid_argument("control \"" + id + "\" is not a text field");
    return control;
}

// Setters call this after storing a new value, so the backend reads the finished state.
void Window::changed(const Control& control)
{
    if (backend_)
        backend_->controlChanged(control);
}

} // namespace ui
