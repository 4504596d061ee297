#pragma once
// The toolkit of in-process tests. A modal run shows nothing: it runs the
// next script the test queued, then waits (a few seconds at most) for a stop
// from another thread. Timers run on a fake clock the test advances; panels
// take queued answers; alerts, beeps and the clipboard are recorded.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/ScriptedWindow.h"
#include "ui/Toolkit.h"

namespace ui {

class ScriptedClock;

class ScriptedToolkit : public Toolkit {
public:
    using Script = std::function<void(ScriptedWindow&)>;

    ScriptedToolkit();
    ~ScriptedToolkit() override;

    bool hasDisplay() const override { return true; }
    void post(std::function<void()> fn) override;
    std::unique_ptr<Timer> startTimer(std::chrono::milliseconds interval, std::function<void()> fn) override;
    void setClipboardText(const std::string& text) override { clipboard_ = text; }
    void beep() override { ++beeps_; }
    std::unique_ptr<StatusItem> createStatusItem(const std::string& imagePath, Menu menu) override;

    // The next modal run runs script (runs take scripts in the order queued).
    // A modal run without a script throws std::logic_error; a window still
    // open after its script and the wait throws std::runtime_error.
    void whenModal(Script script) { scripts_.push_back(std::move(script)); }
    std::size_t scriptsLeft() const { return scripts_.size(); }
    // The next open or save panel answers path (nothing: cancelled). A panel
    // without an answer throws std::logic_error.
    void answerPanel(std::optional<std::string> path) { panelAnswers_.push_back(std::move(path)); }

    // How long a modal run waits, after its script, for a stop from another
    // thread (5 seconds unless set).
    void setModalWait(std::chrono::milliseconds wait) { modalWait_ = wait; }

    // Moves the fake clock on, firing due timers in order, and runs posted work.
    void advance(std::chrono::milliseconds duration);
    // Runs the work other threads posted.
    void runPending();

    int beeps() const { return beeps_; }
    const std::string& clipboardText() const { return clipboard_; }
    const std::vector<Alert>& alerts() const { return alerts_; }
    const std::vector<OpenPanel>& openPanels() const { return openPanels_; }
    const std::vector<SavePanel>& savePanels() const { return savePanels_; }
    // A live window shown without a modal run, by title; nullptr when none.
    Window* shownWindow(const std::string& title) const;

protected:
    std::unique_ptr<WindowBackend> createBackend(Window& window) override;
    void showAlert(const Alert& alert) override { alerts_.push_back(alert); }
    std::optional<std::string> chooseFile(const OpenPanel& panel) override;
    std::optional<std::string> chooseSavePath(const SavePanel& panel) override;

private:
    friend class ScriptedBackend;

    Script takeScript(const Window& window);
    std::optional<std::string> takePanelAnswer();
    // Runs posted work until done() holds; throws when the wait runs out.
    void waitUntil(const std::function<bool()>& done, const std::string& what);
    void forget(const Window& window);

    std::unique_ptr<ScriptedClock> clock_;
    std::deque<Script> scripts_;
    std::deque<std::optional<std::string>> panelAnswers_;
    std::vector<Alert> alerts_;
    std::vector<OpenPanel> openPanels_;
    std::vector<SavePanel> savePanels_;
    std::vector<const Window*> windows_;
    std::string clipboard_;
    int beeps_ = 0;
    std::chrono::milliseconds modalWait_{5000};

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> work_;
};

} // namespace ui
