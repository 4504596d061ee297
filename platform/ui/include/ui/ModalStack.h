#pragma once
// The modal sessions running on the main thread, innermost last. An alert or a
// file panel holds a place without a window.
#include <vector>

namespace ui {

class Window;

class ModalStack {
public:
    // Holds one place in the stack for as long as a session runs. When it
    // ends, a stop that arrived for the session below meanwhile takes effect.
    class Scope {
    public:
        Scope(ModalStack& stack, Window* window);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ModalStack& stack_;
    };

    // The innermost session's window; nullptr when none runs or an alert or
    // panel is innermost.
    Window* innermost() const;
    bool contains(const Window* window) const;

private:
    std::vector<Window*> sessions_;
};

} // namespace ui
