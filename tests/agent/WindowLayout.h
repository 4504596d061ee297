#pragma once
// Where a window puts its controls, read from the window's own code: the
// window is run once on the scripted toolkit, so a test that clicks the real
// window of the agent hits each control wherever its layout places it.
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include <sys/types.h>

#include <ui/ScriptedToolkit.h>

#include "DesktopSupport.h"
#include "support/display.h"

namespace orvane::test {

class WindowLayout {
public:
    // runModal: shows the window modally; its run is ended at once.
    explicit WindowLayout(const std::function<void()>& runModal)
    {
        ui::ScriptedToolkit toolkit;
        toolkit.whenModal([this](ui::ScriptedWindow& hands) {
            height_ = hands.window().spec().content.height;
            for (const ui::Control& control : hands.window().controls())
                frames_[control.id] = control.frame;
            hands.window().stopModal(0);
        });
        runModal();
    }

    // Clicks the middle of the control in the X window `window`, whose
    // origin is the top left of the content (frames count from the lower
    // left).
    void click(const std::string& window, const std::string& control) const
    {
        const auto found = frames_.find(control);
        if (found == frames_.end())
            throw std::runtime_error("the window has no control \"" + control + "\"");
        const ui::Rect& frame = found->second;
        moveAndClick({"--window", window, std::to_string(frame.x + frame.width / 2),
                      std::to_string(height_ - frame.y - frame.height / 2)});
    }

private:
    std::map<std::string, ui::Rect> frames_;
    int height_ = 0;
};

// In the window `window` of the process, laid out as `layout` says: clicks
// the Browse button, picks `path` in the chooser that opens (titled
// `chooserTitle`) and gives the window the focus again. Answers what went
// wrong, empty when nothing did.
inline std::string browseTo(pid_t pid, const WindowLayout& layout, const std::string& window,
                            const std::string& browseButton, const std::string& chooserTitle, const std::string& path,
                            bool folder = false)
{
    layout.click(window, browseButton);
    const std::string chooser = focusWindow(pid, chooserTitle);
    if (chooser.empty())
        return "no chooser \"" + chooserTitle + "\"";
    if (!pickInChooser(pid, chooser, path, folder))
        return "the chooser stays open";
    xdotool({"windowfocus", "--sync", window});
    return "";
}

// Clicks into the field, then types the text.
inline void typeInto(const WindowLayout& layout, const std::string& window, const std::string& field,
                     const std::string& text)
{
    layout.click(window, field);
    xdotool({"type", "--delay", "30", text});
}

} // namespace orvane::test
