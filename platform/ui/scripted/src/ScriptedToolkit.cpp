/*
 * Stands in for a real toolkit by feeding modal runs and file panels from queues and by running
 * posted work on the thread that asks for it. Other threads only append to work_ under mutex_;
 * runPending(), advance() and waitUntil() drain it. Windows are listed in windows_ from
 * createBackend() until their backend's destructor calls forget().
 */
#include "ui/ScriptedToolkit.h"

#include <algorithm>
#include <stdexcept>

#include "ScriptedBackend.h"
#include "ScriptedClock.h"

namespace ui {
ScriptedToolkit::ScriptedToolkit() : clock_(std::make_unique<ScriptedClock>()) {}

// Defined here because destroying clock_ needs the complete ScriptedClock, which the header only
// declares.
ScriptedToolkit::~ScriptedToolkit() = default;

void ScriptedToolkit::post(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_.push_back(std::move(fn));
    }
    posted_.notify_all();
}

std::unique_ptr<Timer> ScriptedToolkit::startTimer(std::chrono::milliseconds interval, std::function<void()> fn)
{
    return clock_->startTimer(interval, std::move(fn));
}

std::unique_ptr<StatusItem> ScriptedToolkit::createStatusItem(const std::string& imagePath, Menu menu)
{
    return std::make_unique<StatusItem>(imagePath, std::move(menu));
}

void ScriptedToolkit::advance(std::chrono::milliseconds duration)
{
    // Work posted earlier runs first, so timers it starts take part in this advance. The second
    // call runs what the timer callbacks posted, after all due timers have fired.
    runPending();
    clock_->advance(duration);
    runPending();
}

void ScriptedToolkit::runPending()
{
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (work_.empty())
                return;
            fn = std::move(work_.front());
            work_.pop_front();
        }
        // Runs with the mutex released, so the work may itself call post() without deadlocking.
        fn();
    }
}

void ScriptedToolkit::waitUntil(const std::function<bool()>& done, const std::string& what)
{
    const auto deadline = std::chrono::steady_clock::now() + modalWait_;
    for (;;) {
        // Work runs before the check because a stop from another thread arrives as posted work.
        // The deadline is fixed once, so a stream of wakeups doesn't extend each wait.
        runPending();
        if (done())
            return;
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate sees work posted between runPending() and taking the lock, so that wakeup
        // isn't lost.
        if (!posted_.wait_until(lock, deadline, [this] { return !work_.empty(); }))
            throw std::runtime_error("timed out waiting for " + what);
    }
}

Window* ScriptedToolkit::shownWindow(const std::string& title) const
{
    for (const Window* window : windows_)
        if (window->isShown() && !window->isModal() && window->title() == title)
            return const_cast<Window*>(window);
    return nullptr;
}

std::unique_ptr<WindowBackend> ScriptedToolkit::createBackend(Window& window)
{
    windows_.push_back(&window);
    return std::make_unique<ScriptedBackend>(*this, window);
}

void ScriptedToolkit::forget(const Window& window)
{
    windows_.erase(std::remove(windows_.begin(), windows_.end(), &window), windows_.end());
}

ScriptedToolkit::Script ScriptedToolkit::takeScript(const Window& window)
{
    if (scripts_.empty())
        throw std::logic_error("no script for the modal window \"" + window.title() + "\"");
    Script script = std::move(scripts_.front());
    scripts_.pop_front();
    return script;
}

std::optional<std::string> ScriptedToolkit::takePanelAnswer()
{
    if (panelAnswers_.empty())
        throw std::logic_error("a file panel opened without an answer");
    auto answer = std::move(panelAnswers_.front());
    panelAnswers_.pop_front();
    return answer;
}

std::optional<std::string> ScriptedToolkit::chooseFile(const OpenPanel& panel)
{
    // Recorded before the answer is taken, so the panel is listed even when the missing answer
    // throws.
    openPanels_.push_back(panel);
    return takePanelAnswer();
}

std::optional<std::string> ScriptedToolkit::chooseSavePath(const SavePanel& panel)
{
    savePanels_.push_back(panel);
    return takePanelAnswer();
}

} // namespace ui
