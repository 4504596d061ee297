/*
 * Shows a Window as a wx dialog and passes changes on to its native controls by id. Both ways of
 * showing it, modal or not, first place the dialog once and queue the focus.
 */
#include "WxWindowBackend.h"

#include <wx/display.h>

#include "WxText.h"
#include "ui/Window.h"

namespace ui {

WxWindowBackend::WxWindowBackend(Window& window)
    : window_(window), dialog_(new WxDialog(window.spec(), [&window] { return window.userClose(); }))
{
}

WxWindowBackend::~WxWindowBackend()
{
    dialog_->Destroy();
}

void WxWindowBackend::controlAdded(const Control& control)
{
    controls_[control.id] = makeWxControl(dialog_, control, window_, window_.spec().content);
}

void WxWindowBackend::controlChanged(const Control& control)
{
    controls_.at(control.id)->apply(control);
}

void WxWindowBackend::titleChanged(const std::string& title)
{
    dialog_->SetTitle(fromUtf8(title));
}

void WxWindowBackend::focus(const std::string& id)
{
    // Remembered even while the dialog is hidden; show() and runModalLoop() apply it later.
    focusId_ = id;
    if (dialog_->IsShown())
        focusSoon();
}

int WxWindowBackend::runModalLoop()
{
    placeOnce();
    // Queued first because ShowModal() blocks until EndModal(); the modal loop then runs the
    // queued call.
    focusSoon();
    return dialog_->ShowModal();
}

void WxWindowBackend::exitModalLoop(int code)
{
    if (dialog_->IsModal())
        dialog_->EndModal(code);
}

void WxWindowBackend::show()
{
    placeOnce();
    dialog_->Show();
    dialog_->Raise();
    focusSoon();
}

void WxWindowBackend::hide()
{
    // A modal dialog is left alone here; exitModalLoop() is what ends it.
    if (!dialog_->IsModal())
        dialog_->Hide();
}

void WxWindowBackend::placeOnce()
{
    if (std::exchange(placed_, true))
        return;
    if (window_.spec().placement == WindowSpec::Placement::Centred) {
        dialog_->Centre(wxBOTH);
        return;
    }
    const wxRect screen = wxDisplay(dialog_).GetGeometry();
    // GetBottom() is the last row inside the screen, hence the + 1: with rows 0 to 1079 and a
    // dialog 300 high, the top is at 780.
    dialog_->Move(screen.GetLeft(), screen.GetBottom() + 1 - dialog_->GetSize().GetHeight());
}

// Focus moves once the window is on screen.
void WxWindowBackend::focusSoon()
{
    if (focusId_.empty())
        return;
    wxWindow* widget = controls_.at(focusId_)->widget();
    dialog_->CallAfter([widget] { widget->SetFocus(); });
}

} // namespace ui
