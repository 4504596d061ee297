#pragma once
#include <functional>

#include <wx/dialog.h>

#include "ui/WindowSpec.h"

namespace ui {

// The native window of a layer window. The window manager's close asks
// allowClose(); a refusal vetoes it. The dialog never destroys itself on close.
class WxDialog : public wxDialog {
public:
    WxDialog(const WindowSpec& spec, std::function<bool()> allowClose);

private:
    void onClose(wxCloseEvent& event);

    std::function<bool()> allowClose_;
};

} // namespace ui
