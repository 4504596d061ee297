#pragma once
// A single-line text control that keeps exactly the frame it is given. GTK
// gives its entries a minimum height above the frames the dialogs place them
// in, which would push them over the controls below.
#include <wx/textctrl.h>

class FramedTextCtrl : public wxTextCtrl {
public:
    FramedTextCtrl(wxWindow* parent, const wxPoint& position, const wxSize& size, long style);
};
