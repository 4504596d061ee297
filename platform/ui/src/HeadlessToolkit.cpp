/*
 * Runs the program without a display: posted work and timers still go through the platform's main
 * dispatcher and repeating timer, while clipboard text and alerts are dropped and panels answer as
 * cancelled.
 */
#include "ui/HeadlessToolkit.h"

#include <platform/MainThread.h>

#include "ui/WindowBackend.h"

namespace ui {
namespace {

// Adapts the platform timer to the Timer interface; the platform timer is destroyed along with
// this object.
class DispatcherTimer : public Timer {
public:
    DispatcherTimer(std::chrono::milliseconds interval, std::function<void()> fn) : timer_(interval, std::move(fn)) {}

private:
    platform::RepeatingTimer timer_;
};

} // namespace

void HeadlessToolkit::post(std::function<void()> fn)
{
    platform::mainDispatcher().post(std::move(fn));
}

std::unique_ptr<Timer> HeadlessToolkit::startTimer(std::chrono::milliseconds interval, std::function<void()> fn)
{
    return std::make_unique<DispatcherTimer>(interval, std::move(fn));
}

void HeadlessToolkit::setClipboardText(const std::string&) {}

std::unique_ptr<StatusItem> HeadlessToolkit::createStatusItem(const std::string& imagePath, Menu menu)
{
    return std::make_unique<StatusItem>(imagePath, std::move(menu));
}

std::unique_ptr<WindowBackend> HeadlessToolkit::createBackend(Window&)
{
    // Without a backend, a window still keeps its controls and state, but runModal() answers
    // cancelCode at once and show() does nothing.
    return nullptr;
}

void HeadlessToolkit::showAlert(const Alert&) {}

std::optional<std::string> HeadlessToolkit::chooseFile(const OpenPanel&)
{
    return std::nullopt;
}

std::optional<std::string> HeadlessToolkit::chooseSavePath(const SavePanel&)
{
    return std::nullopt;
}

} // namespace ui
