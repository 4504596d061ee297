#pragma once
// The window system in use: makes windows, timers and the status item, runs
// alerts and file panels, and reaches the clipboard and the bell. One toolkit
// is current per process (the wx one in the agent, the scripted one in tests);
// without any, a headless one answers every window with its cancel code.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/Alert.h"
#include "ui/Menu.h"
#include "ui/ModalStack.h"
#include "ui/OpenPanel.h"
#include "ui/SavePanel.h"
#include "ui/StatusItem.h"
#include "ui/Timer.h"
#include "ui/Window.h"
#include "ui/WindowSpec.h"

namespace ui {

class WindowBackend;

class Toolkit {
public:
    // The installed toolkit; a headless one when none is.
    static Toolkit& current();

    virtual ~Toolkit(); // the previous toolkit becomes current again
    Toolkit(const Toolkit&) = delete;
    Toolkit& operator=(const Toolkit&) = delete;

    // False when windows cannot be shown: modal runs end at once as cancelled.
    virtual bool hasDisplay() const = 0;

    // Windows must be destroyed before their toolkit.
    std::unique_ptr<Window> createWindow(WindowSpec spec);
    // The innermost modal window running; main thread only.
    Window* modalWindow() const { return modal_.innermost(); }

    // Queues fn to run on the main thread, inside modal loops too; any thread.
    virtual void post(std::function<void()> fn) = 0;
    virtual std::unique_ptr<Timer> startTimer(std::chrono::milliseconds interval, std::function<void()> fn) = 0;

    // Modal; without a display an alert returns at once and a panel as cancelled.
    void runAlert(const Alert& alert);
    // The chosen path, or nothing when the user cancelled or the panel
    // named no path.
    std::optional<std::string> runOpenPanel(const OpenPanel& panel);
    std::optional<std::string> runSavePanel(const SavePanel& panel);

    virtual void setClipboardText(const std::string& text) = 0; // replaces what was there
    virtual void beep() = 0;
    virtual std::unique_ptr<StatusItem> createStatusItem(const std::string& imagePath, Menu menu) = 0;

protected:
    Toolkit(); // installs this toolkit as current

    // nullptr: the window is never drawn.
    virtual std::unique_ptr<WindowBackend> createBackend(Window& window) = 0;
    virtual void showAlert(const Alert& alert) = 0;
    virtual std::optional<std::string> chooseFile(const OpenPanel& panel) = 0;
    virtual std::optional<std::string> chooseSavePath(const SavePanel& panel) = 0;

private:
    friend class Window;

    ModalStack modal_;
    Toolkit* previous_;
};

} // namespace ui
