#pragma once
// The frame the PFX windows share: the window itself (no title-bar buttons,
// above ordinary windows), its language and password length range, the
// confirm and cancel buttons, and a modal run that hides the window and
// wipes its password fields when it ends.
#include <initializer_list>
#include <memory>
#include <string>

#include <ui/Window.h>

#include "PfxWindowRules.h"

class PfxWindow {
public:
    enum Result { Confirmed = 0, Cancelled = 1 };

    void setLanguage(int language) { language_ = language; }
    void setMinMimawdLen(int length) { minLength_ = length; }
    void setMaxMimawdLen(int length) { maxLength_ = length; }

    void CancelButtonClick() { window_->stopModal(Cancelled); }
    bool canBecomeMainWindow() const { return true; }

protected:
    static const std::string kConfirm;

    explicit PfxWindow(ui::Size content);
    ~PfxWindow() = default;
    PfxWindow(const PfxWindow&) = delete;
    PfxWindow& operator=(const PfxWindow&) = delete;

    const char* text(const PfxText& text) const { return pfxText(language_, text); }
    // OK ("OK" / "确认" / "確定") calling onConfirm, and Cancel.
    void addButtons(ui::Rect ok, ui::Rect cancel, ui::Window::Action onConfirm);
    // Runs the window modally: Confirmed or Cancelled (also without a
    // display). Afterwards the window is hidden and the fields wiped.
    int runWindow(std::initializer_list<std::string> secretFields);

    std::unique_ptr<ui::Window> window_;
    int language_ = 0;
    int minLength_ = 0;
    int maxLength_ = 0;
};
