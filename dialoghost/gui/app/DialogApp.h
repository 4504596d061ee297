#pragma once
// The dialog library's application object. dialoghost has no main event
// loop: each dialog runs a modal loop of its own.
#include <wx/app.h>

class DialogApp : public wxApp {
public:
    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;
};

wxDECLARE_APP(DialogApp);

// Whether the dialog library is started.
extern int wxInitCheck;

// Start and shut down the dialog library, once each. Without a display
// wxInit leaves wxInitCheck at 0.
void wxInit();
void wxFinal();
