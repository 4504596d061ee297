#pragma once
// The real windows, on wxWidgets (GTK). Opening it starts wxWidgets on the
// calling thread, which becomes the main thread, and makes wx's event loop
// the main dispatcher of platform/foundation: work posted by other threads
// and repeating timers then run in wx's loop, inside modal loops too.
#include <memory>

#include "ui/Toolkit.h"

namespace ui {

class WxDispatcher;

class WxToolkit : public Toolkit {
public:
    // DISPLAY or WAYLAND_DISPLAY is set.
    static bool displayAvailable();
    // Starts wxWidgets and installs the toolkit; nullptr when no display can
    // be opened (the caller then runs without windows). One per process.
    static std::unique_ptr<WxToolkit> open(int& argc, char** argv);

    ~WxToolkit() override;

    // Runs the main event loop until quit().
    void run();
    void quit();

    bool hasDisplay() const override { return true; }
    void post(std::function<void()> fn) override;
    std::unique_ptr<Timer> startTimer(std::chrono::milliseconds interval, std::function<void()> fn) override;
    void setClipboardText(const std::string& text) override;
    void beep() override;
    std::unique_ptr<StatusItem> createStatusItem(const std::string& imagePath, Menu menu) override;

protected:
    std::unique_ptr<WindowBackend> createBackend(Window& window) override;
    void showAlert(const Alert& alert) override;
    std::optional<std::string> chooseFile(const OpenPanel& panel) override;
    std::optional<std::string> chooseSavePath(const SavePanel& panel) override;

private:
    WxToolkit();

    std::unique_ptr<WxDispatcher> dispatcher_;
};

} // namespace ui
