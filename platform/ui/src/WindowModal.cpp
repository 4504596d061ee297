/*
 * Runs a window modally and delivers its stop code. A stop can reach the backend only while the
 * window is the innermost session; otherwise it waits in pendingStop_ until runModal() or
 * resumeAfterNested() picks it up. exiting_ lets only the first stop of a run through.
 */
#include <utility>

#include "ui/Toolkit.h"
#include "ui/Window.h"
#include "ui/WindowBackend.h"

namespace ui {

int Window::runModal()
{
    if (!backend_)
        return spec_.cancelCode;
    // A stop that came before the run answers it without showing the window, and is used up by
    // doing so.
    if (pendingStop_)
        return *std::exchange(pendingStop_, std::nullopt);
    exiting_ = false;
    ModalStack::Scope session(toolkit_.modal_, this);
    shown_ = true;
    const int code = backend_->runModalLoop();
    shown_ = false;
    return code;
}

void Window::stopModal(int code)
{
    // The posted work may run after the window is gone; the weak pointer tells it not to touch
    // this.
    std::weak_ptr<int> alive = alive_;
    toolkit_.post([this, alive, code] {
        if (!alive.expired())
            endModal(code);
    });
}

bool Window::isModal() const
{
    return toolkit_.modal_.contains(this);
}

void Window::endModal(int code)
{
    // Since exiting_ stays set until the next run starts, a late stop is dropped, not kept for
    // that run.
    if (exiting_ || pendingStop_)
        return;
    if (toolkit_.modal_.innermost() == this) {
        exiting_ = true;
        // Being innermost means runModal() is active, and it pushes a session only when there is a
        // backend.
        backend_->exitModalLoop(code);
    } else {
        pendingStop_ = code; // not running yet, or under another session
    }
}

void Window::resumeAfterNested()
{
    if (pendingStop_ && !exiting_) {
        exiting_ = true;
        backend_->exitModalLoop(*std::exchange(pendingStop_, std::nullopt));
    }
}

void Window::show()
{
    if (!backend_)
        return;
    shown_ = true;
    backend_->show();
}

void Window::hide()
{
    shown_ = false;
    if (backend_)
        backend_->hide();
}

} // namespace ui
