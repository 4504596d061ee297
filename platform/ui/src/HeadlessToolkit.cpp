#include "ui/HeadlessToolkit.h"

#include "ui/WindowBackend.h"

namespace ui {
namespace {

class InertTimer : public Timer {};

} // namespace

// Nothing runs a loop here, so nothing could ever run the work.
void HeadlessToolkit::post(std::function<void()>) {}

std::unique_ptr<Timer> HeadlessToolkit::startTimer(std::chrono::milliseconds, std::function<void()>)
{
    return std::make_unique<InertTimer>();
}

void HeadlessToolkit::setClipboardText(const std::string&) {}

std::unique_ptr<StatusItem> HeadlessToolkit::createStatusItem(const std::string& imagePath, Menu menu)
{
    return std::make_unique<StatusItem>(imagePath, std::move(menu));
}

std::unique_ptr<WindowBackend> HeadlessToolkit::createBackend(Window&)
{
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
