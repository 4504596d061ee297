#pragma once
#include "ui/Toolkit.h"

namespace ui {

// The toolkit of a process without a display: nothing is drawn, a modal run
// returns its window's cancel code at once. Posted work and timers go to the
// process's main dispatcher (the plain RunLoop), so they run when that loop
// runs.
class HeadlessToolkit : public Toolkit {
public:
    bool hasDisplay() const override { return false; }
    void post(std::function<void()> fn) override;
    std::unique_ptr<Timer> startTimer(std::chrono::milliseconds interval, std::function<void()> fn) override;
    void setClipboardText(const std::string& text) override;
    void beep() override {}
    std::unique_ptr<StatusItem> createStatusItem(const std::string& imagePath, Menu menu) override;

protected:
    std::unique_ptr<WindowBackend> createBackend(Window& window) override;
    void showAlert(const Alert& alert) override;
    std::optional<std::string> chooseFile(const OpenPanel& panel) override;
    std::optional<std::string> chooseSavePath(const SavePanel& panel) override;
};

} // namespace ui
