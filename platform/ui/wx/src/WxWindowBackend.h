/*
 * Declares the backend that keeps a native dialog and its controls for one Window, which is held
 * by reference and has to outlive it.
 */
#pragma once
#include <map>
#include <memory>
#include <string>

#include "WxControl.h"
#include "WxDialog.h"
#include "ui/WindowBackend.h"

namespace ui {

class Window;

class WxWindowBackend : public WindowBackend {
public:
    explicit WxWindowBackend(Window& window);
    ~WxWindowBackend() override;

    void controlAdded(const Control& control) override;
    void controlChanged(const Control& control) override;
    void titleChanged(const std::string& title) override;
    void focus(const std::string& id) override;

    int runModalLoop() override;
    void exitModalLoop(int code) override;

    void show() override;
    void hide() override;

private:
    void placeOnce();
    void focusSoon();

    Window& window_;
    WxDialog* dialog_; // destroyed through wx
    std::map<std::string, std::unique_ptr<WxControl>> controls_;
    // Empty until a control is asked to take the focus; afterwards it must be a key of controls_
    // when the focus moves.
    std::string focusId_;
    bool placed_ = false;
};

} // namespace ui
