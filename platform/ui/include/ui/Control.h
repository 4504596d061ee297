#pragma once
// One control of a window as the window keeps it: what it shows, its state and
// the window code's callbacks. The toolkits draw it from this record.
#include <functional>
#include <string>
#include <vector>

#include "ui/Geometry.h"
#include "ui/TableColumn.h"
#include "ui/TextStyle.h"

namespace ui {

enum class ControlKind { Label, TextField, SecureField, Button, Table, ComboBox, CheckBox, Image, TextView };

struct Control {
    using Action = std::function<void()>;
    using IndexAction = std::function<void(int)>;
    using Validator = std::function<bool(const std::string& newText)>;

    ControlKind kind = ControlKind::Label;
    std::string id;
    Rect frame;
    TextStyle style;

    // The label, field or text view text, or the button or check box title.
    std::string text;
    std::string placeholder;
    bool editable = false;
    bool bordered = false;
    bool multiline = false;
    bool enabled = true;
    bool visible = true;
    bool checked = false;

    std::vector<std::string> items; // combo box entries
    int selected = -1;              // combo box selection
    std::vector<TableColumn> columns;
    std::vector<std::vector<std::string>> rows;
    std::string imagePath;

    Action onClick;      // button click, check box toggle
    Action onAction;     // Return in a text field
    Action onChange;     // each accepted edit of a text field
    Validator validator; // decides whether an edit of a text field is kept
    IndexAction onIndex; // table row clicked, combo box entry chosen

    bool isTextField() const { return kind == ControlKind::TextField || kind == ControlKind::SecureField; }
};

} // namespace ui
