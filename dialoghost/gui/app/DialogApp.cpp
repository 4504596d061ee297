#include "app/DialogApp.h"

#include <cstdio>

#include <wx/image.h>
#include <wx/log.h>
#include <wx/strconv.h>

wxIMPLEMENT_APP_NO_MAIN(DialogApp);

int wxInitCheck = 0;

bool DialogApp::OnInit()
{
    // The random draws of the dialogs come from the kernel (orvane::randomBelow),
    // so there is no generator to seed here.
    wxInitAllImageHandlers();
    return true;
}

int DialogApp::OnRun()
{
    return 0;
}

int DialogApp::OnExit()
{
    return 0;
}

namespace {

// A failed assertion of the dialog library is reported on standard error;
// its own message window would block a run that nobody watches.
void reportAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    std::fprintf(stderr, "dialoghost: assertion \"%s\" failed in %s (%s:%d): %s\n", cond.utf8_str().data(),
                 func.utf8_str().data(), file.utf8_str().data(), line, msg.utf8_str().data());
}

} // namespace

void wxInit()
{
    if (wxInitCheck)
        return;
    wxSetAssertHandler(reportAssert);
    // Texts cross the program boundary as UTF-8 whatever the locale says.
    wxConvCurrent = &wxConvUTF8;
    // The caller's arguments are not the dialog library's business.
    static char empty[] = "";
    static char* argv[] = {empty, nullptr};
    int argc = 1;
    if (!wxEntryStart(argc, argv))
        return;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    if (!wxTheApp->CallOnInit()) {
        wxEntryCleanup();
        return;
    }
    wxTheApp->OnRun();
    wxInitCheck = 1;
}

void wxFinal()
{
    if (!wxInitCheck)
        return;
    wxTheApp->OnExit();
    wxEntryCleanup();
    wxInitCheck = 0;
}
