#pragma once
// What a toolkit does for one window: draws its controls and runs its modal
// loop. Called on the main thread only.
#include <string>

#include "ui/Control.h"

namespace ui {

class WindowBackend {
public:
    virtual ~WindowBackend() = default;

    virtual void controlAdded(const Control& control) = 0;
    virtual void controlChanged(const Control& control) = 0;
    virtual void titleChanged(const std::string& title) = 0;
    virtual void focus(const std::string& id) = 0;

    // Shows the window and blocks until exitModalLoop(); returns its code.
    virtual int runModalLoop() = 0;
    // Ends the innermost running loop, which is this window's.
    virtual void exitModalLoop(int code) = 0;

    virtual void show() = 0;
    virtual void hide() = 0;
};

} // namespace ui
