#include "ui/Toolkit.h"

#include <atomic>

#include "ui/HeadlessToolkit.h"
#include "ui/WindowBackend.h"

namespace ui {
namespace {

std::atomic<Toolkit*> installed{nullptr};

// A panel that hands back an empty path named nothing: that is no choice,
// so no window builds a path on it (a folder "" joined with a name would
// lead to the root, a name alone to the working folder).
std::optional<std::string> choiceOf(std::optional<std::string> path)
{
    if (path && path->empty())
        return std::nullopt;
    return path;
}

} // namespace

Toolkit& Toolkit::current()
{
    if (Toolkit* toolkit = installed.load())
        return *toolkit;
    static HeadlessToolkit fallback; // installs itself
    return fallback;
}

Toolkit::Toolkit() : previous_(installed.exchange(this)) {}

Toolkit::~Toolkit()
{
    installed.store(previous_);
}

std::unique_ptr<Window> Toolkit::createWindow(WindowSpec spec)
{
    auto window = std::make_unique<Window>(*this, std::move(spec));
    window->attach(createBackend(*window));
    return window;
}

void Toolkit::runAlert(const Alert& alert)
{
    if (!hasDisplay())
        return;
    ModalStack::Scope session(modal_, nullptr);
    showAlert(alert);
}

std::optional<std::string> Toolkit::runOpenPanel(const OpenPanel& panel)
{
    if (!hasDisplay())
        return std::nullopt;
    ModalStack::Scope session(modal_, nullptr);
    return choiceOf(chooseFile(panel));
}

std::optional<std::string> Toolkit::runSavePanel(const SavePanel& panel)
{
    if (!hasDisplay())
        return std::nullopt;
    ModalStack::Scope session(modal_, nullptr);
    return choiceOf(chooseSavePath(panel));
}

} // namespace ui
