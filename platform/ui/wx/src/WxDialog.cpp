/*
 * Turns a window spec into a native dialog without a parent and lets the caller's callback decide
 * about each close.
 */
#include "WxDialog.h"

#include "WxGeometry.h"
#include "WxText.h"

namespace ui {
namespace {

long dialogStyle(const WindowSpec& spec)
{
    long style = wxCAPTION | wxSYSTEM_MENU | wxDIALOG_NO_PARENT;
    if (spec.closable)
        style |= wxCLOSE_BOX;
    if (spec.floating)
        style |= wxSTAY_ON_TOP;
    return style;
}

} // namespace

WxDialog::WxDialog(const WindowSpec& spec, std::function<bool()> allowClose)
    : wxDialog(nullptr, wxID_ANY, fromUtf8(spec.title), wxDefaultPosition, wxDefaultSize, dialogStyle(spec)),
      allowClose_(std::move(allowClose))
{
    // The spec gives the size of the content, so caption and borders come on top of it.
    SetClientSize(spec.content.width, spec.content.height);
    SetEscapeId(wxID_NONE); // Escape ends nothing: only the window's own buttons do
    if (spec.background)
        SetBackgroundColour(toWx(spec.background));
    Bind(wxEVT_CLOSE_WINDOW, &WxDialog::onClose, this);
}

void WxDialog::onClose(wxCloseEvent& event)
{
    // The callback is asked even when the event cannot be vetoed; its answer then changes nothing.
    // No Skip() follows, so wx's own close handling does not run either.
    if (!allowClose_() && event.CanVeto())
        event.Veto();
}

} // namespace ui
