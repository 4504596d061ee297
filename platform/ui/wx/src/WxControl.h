#pragma once
// One control drawn by wx, kept in line with its record in the Window.
#include <memory>

#include <wx/window.h>

#include "ui/Control.h"
#include "ui/Geometry.h"

namespace ui {

class Window;

class WxControl {
public:
    virtual ~WxControl() = default;
    virtual wxWindow* widget() const = 0;
    // Shows what the record holds now.
    virtual void apply(const Control& control) = 0;
};

// Makes the widget of control on parent, its events reported to window.
std::unique_ptr<WxControl> makeWxControl(wxWindow* parent, const Control& control, Window& window, const Size& content);
std::unique_ptr<WxControl> makeWxTable(wxWindow* parent, const Control& control, Window& window, const wxRect& rect);
std::unique_ptr<WxControl> makeWxComboBox(wxWindow* parent, const Control& control, Window& window, const wxRect& rect);

// Enabled, visible, font and colour, common to every kind.
void applyCommon(wxWindow* widget, const Control& control);

} // namespace ui
