#pragma once
#include <string>

namespace ui {

enum class AlertStyle { Informational, Warning };

// A modal message with one button.
struct Alert {
    AlertStyle style = AlertStyle::Warning;
    std::string message;
    std::string informative;
    std::string button;
};

} // namespace ui
