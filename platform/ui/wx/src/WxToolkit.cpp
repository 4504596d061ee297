/*
 * Starts wx by hand, installs the dispatcher for the main thread and hands windows, timers, panels
 * and the status item to their wx classes. open() brings wx up before it creates the toolkit,
 * run() stays in the event loop until quit(), and the destructor shuts wx down. The thread that
 * calls open() is marked as the main thread.
 */
#include "ui/WxToolkit.h"

#include <cstdio>
#include <cstdlib>

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/utils.h>

#include <platform/MainThread.h>

#include "WxDispatcher.h"
#include "WxPanels.h"
#include "WxStatusItem.h"
#include "WxText.h"
#include "WxTimer.h"
#include "WxWindowBackend.h"

namespace ui {
namespace {

// The agent has no main window: closing the last window does not end it.
class Application : public wxApp {
public:
    // The base's OnInit() is not called, so wx does not parse the command line.
    bool OnInit() override
    {
        SetExitOnFrameDelete(false);
        return true;
    }
};

bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    // A variable set to nothing counts as not set, so "DISPLAY=" turns the display off.
    return value && *value;
}

// A failed wx assertion is reported on standard error instead of a blocking
// window.
void reportAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    std::fprintf(stderr, "wx assertion failed: %s:%d %s: %s %s\n", toUtf8(file).c_str(), line, toUtf8(func).c_str(),
                 toUtf8(cond).c_str(), toUtf8(msg).c_str());
}

} // namespace

bool WxToolkit::displayAvailable()
{
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

std::unique_ptr<WxToolkit> WxToolkit::open(int& argc, char** argv)
{
    if (!displayAvailable())
        return nullptr;
    // Set before wxEntryStart(), so that assertions during start-up are already reported this way.
    wxSetAssertHandler(reportAssert);
    // wx owns the application object from here on and deletes it at cleanup.
    wxApp::SetInstance(new Application);
    if (!wxEntryStart(argc, argv))
        return nullptr;
    // After a successful wxEntryStart() each way out needs wxEntryCleanup(): here when OnInit()
    // fails, otherwise in the destructor.
    if (!wxTheApp->CallOnInit()) {
        wxEntryCleanup();
        return nullptr;
    }
    return std::unique_ptr<WxToolkit>(new WxToolkit);
}

WxToolkit::WxToolkit() : dispatcher_(std::make_unique<WxDispatcher>())
{
    wxInitAllImageHandlers();
    platform::markMainThread();
    platform::setMainDispatcher(dispatcher_.get());
}

WxToolkit::~WxToolkit()
{
    // The order matters: the pointer is withdrawn before its dispatcher is freed, and the
    // dispatcher's timers are wx objects that have to go while wx is still up.
    platform::setMainDispatcher(nullptr);
    dispatcher_.reset();
    wxEntryCleanup();
}

void WxToolkit::run()
{
    wxTheApp->OnRun();
}

void WxToolkit::quit()
{
    wxTheApp->ExitMainLoop();
}

void WxToolkit::post(std::function<void()> fn)
{
    wxTheApp->CallAfter(std::move(fn));
}

std::unique_ptr<Timer> WxToolkit::startTimer(std::chrono::milliseconds interval, std::function<void()> fn)
{
    return std::make_unique<WxTimer>(interval, std::move(fn));
}

void WxToolkit::setClipboardText(const std::string& text)
{
    wxClipboardLocker locker;
    // If the clipboard cannot be opened, the text is dropped without a report.
    if (!locker)
        return;
    wxTheClipboard->Clear();
    // The clipboard takes ownership of the data object.
    wxTheClipboard->SetData(new wxTextDataObject(fromUtf8(text)));
    wxTheClipboard->Flush(); // stays after the agent ends
}

void WxToolkit::beep()
{
    wxBell();
}

std::unique_ptr<StatusItem> WxToolkit::createStatusItem(const std::string& imagePath, Menu menu)
{
    return std::make_unique<WxStatusItem>(imagePath, std::move(menu));
}

std::unique_ptr<WindowBackend> WxToolkit::createBackend(Window& window)
{
    return std::make_unique<WxWindowBackend>(window);
}

void WxToolkit::showAlert(const Alert& alert)
{
    showWxAlert(alert);
}

std::optional<std::string> WxToolkit::chooseFile(const OpenPanel& panel)
{
    return chooseWxFile(panel);
}

std::optional<std::string> WxToolkit::chooseSavePath(const SavePanel& panel)
{
    return chooseWxSavePath(panel);
}

} // namespace ui
