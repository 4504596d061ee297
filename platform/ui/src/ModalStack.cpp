/*
 * Tracks nested modal sessions, innermost last. A Scope pushes a session for its lifetime; alerts
 * and panels push nullptr, which covers the window below without naming one.
 */
#include "ui/ModalStack.h"

#include <algorithm>

#include "ui/Window.h"

namespace ui {

ModalStack::Scope::Scope(ModalStack& stack, Window* window) : stack_(stack)
{
    stack_.sessions_.push_back(window);
}

ModalStack::Scope::~Scope()
{
    // The pop comes first, so innermost() is the uncovered session, which may now carry out a stop
    // it had to put off.
    stack_.sessions_.pop_back();
    if (Window* below = stack_.innermost())
        below->resumeAfterNested();
}

Window* ModalStack::innermost() const
{
    return sessions_.empty() ? nullptr : sessions_.back();
}

bool ModalStack::contains(const Window* window) const
{
    return std::find(sessions_.begin(), sessions_.end(), window) != sessions_.end();
}

} // namespace ui
