/*
 * Creates the window the PFX dialogs build on, adds their two buttons and runs it. A derived class
 * fills window_, calls addButtons and then runWindow, whose result comes from whichever button
 * called stopModal.
 */
#include "PfxWindow.h"

#include <SystemLog.h>
#include <ui/Toolkit.h>

#include "SecureField.h"
#include "TokenWindowFrame.h"

const std::string PfxWindow::kConfirm = "confirmButton";

PfxWindow::PfxWindow(ui::Size content)
    : window_(ui::Toolkit::current().createWindow(tokenWindowFrame(content, Cancelled)))
{
    systemLog("NSWindow -init\n");
}

void PfxWindow::addButtons(ui::Rect ok, ui::Rect cancel, ui::Window::Action onConfirm)
{
    constexpr PfxText kOk{"OK", "确认", "確定"};
    const ui::TextStyle style = ui::TextStyle::ofSize(16);
    // The language is read as the buttons are made, so setLanguage must come first. The shared id
    // lets derived classes enable or disable OK.
    window_->addButton(kConfirm, ok, text(kOk), style, std::move(onConfirm));
    window_->addButton("cancelButton", cancel, pfxCancelText(language_), style, [this] { CancelButtonClick(); });
}

int PfxWindow::runWindow(std::initializer_list<std::string> secretFields)
{
    const int result = window_->runModal();
    window_->hide();
    for (const std::string& field : secretFields)
        wipeField(*window_, field);
    return result;
}
