#pragma once
#include <memory>

#include <ui/Window.h>

// The about window: the agent's name and version.
class AboutDlg {
public:
    AboutDlg();

    // Shows the window modally; always 0.
    int runModal();
    void ConfirmButtonClick();

private:
    std::unique_ptr<ui::Window> window_;
};
