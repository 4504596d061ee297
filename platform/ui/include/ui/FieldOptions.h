#pragma once
#include <string>

#include "ui/TextStyle.h"

namespace ui {

// The look of a text field when it is added.
struct FieldOptions {
    std::string text;
    std::string placeholder;
    TextStyle style;
    bool editable = true;
    bool bordered = true;
    bool multiline = false; // wraps long text over several lines
};

} // namespace ui
