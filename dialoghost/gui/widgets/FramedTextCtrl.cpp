/*
 * Removes GTK's own entry height and padding through CSS, then pins both the minimum and the
 * current size to the frame.
 */
#include "widgets/FramedTextCtrl.h"

FramedTextCtrl::FramedTextCtrl(wxWindow* parent, const wxPoint& position, const wxSize& size, long style)
    : wxTextCtrl(parent, wxID_ANY, wxString(), position, size, style)
{
    GTKApplyCssStyle("entry { min-height: 0; padding-top: 0; padding-bottom: 0; }");
    SetMinSize(size);
    SetSize(size);
}
