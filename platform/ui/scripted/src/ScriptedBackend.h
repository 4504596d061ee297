#pragma once
#include <optional>

#include "ui/WindowBackend.h"

namespace ui {

class ScriptedToolkit;
class Window;

// A window of the scripted toolkit: draws nothing; its modal loop runs the
// test's next script.
class ScriptedBackend : public WindowBackend {
public:
    ScriptedBackend(ScriptedToolkit& toolkit, Window& window) : toolkit_(toolkit), window_(window) {}
    ~ScriptedBackend() override;

    void controlAdded(const Control&) override {}
    void controlChanged(const Control&) override {}
    void titleChanged(const std::string&) override {}
    void focus(const std::string&) override {}

    int runModalLoop() override;
    void exitModalLoop(int code) override;

    void show() override {}
    void hide() override {}

private:
    ScriptedToolkit& toolkit_;
    Window& window_;
    std::optional<int> exitCode_;
};

} // namespace ui
