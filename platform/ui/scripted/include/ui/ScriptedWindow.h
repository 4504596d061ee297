#pragma once
// A test's hands on one window: types, clicks and reads controls by id, going
// through the same input calls as the real toolkit.
#include <string>

#include "ui/Window.h"

namespace ui {

class ScriptedWindow {
public:
    explicit ScriptedWindow(Window& window) : window_(window) {}

    Window& window() { return window_; }

    // Types text one character at a time, each an edit of its own; answers
    // how many characters the field kept.
    int type(const std::string& id, const std::string& text);
    // Replaces the whole text in one edit, as a paste over a selection does.
    bool paste(const std::string& id, const std::string& text);
    // Deletes the last character.
    bool backspace(const std::string& id);
    bool pressReturn(const std::string& id);
    bool click(const std::string& id);
    bool clickRow(const std::string& id, int row);
    bool select(const std::string& id, int index);
    bool toggle(const std::string& id);
    // The window manager's close box.
    bool close();

    std::string text(const std::string& id) const { return window_.text(id); }
    bool isEnabled(const std::string& id) const { return window_.isEnabled(id); }
    bool isVisible(const std::string& id) const { return window_.isVisible(id); }
    const std::string& title() const { return window_.title(); }

private:
    Window& window_;
};

} // namespace ui
