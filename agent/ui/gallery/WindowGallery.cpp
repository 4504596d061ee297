// Shows one of the agent's windows on the real toolkit and saves a picture of
// it, for checking how the windows look.
//   orvane_window_gallery --list
//   orvane_window_gallery NAME FILE.png
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include <wx/dialog.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <ui/WxToolkit.h>

#include "AboutDlg.h"
#include "AtmWindowGallery.h"
#include "MyAlert.h"
#include "SelectReaderWindowController.h"
#include "SettingDlg.h"
#include "ShellWindowGallery.h"
#include "PfxWindowGallery.h"
#include "TokenWindowGallery.h"

namespace {

const std::map<std::string, std::function<void()>>& windows()
{
    static const std::map<std::string, std::function<void()>> all = withAtmWindows(withPfxWindows(withTokenWindows({
        {"settings",
         [] {
             SettingDlg dialog;
             dialog.setLineNumber(100);
             dialog.runModal();
         }},
        {"about", [] { AboutDlg().runModal(); }},
        {"select-reader",
         [] {
             SelectReaderWindowController chooser;
             chooser.setItems({"Virtual PCD 00 00", "", "Virtual PCD 00 01"});
             chooser.runModal();
         }},
        {"log", showLogWindow},
        {"alert",
         [] {
             MyAlert alert;
             alert.setMyTitle("警告訊息");
             alert.setMyText("使用者未挑選憑證 !");
             alert.runModal();
         }},
    })));
    return all;
}

// The innermost modal window's place on the screen.
wxRect modalWindowRect()
{
    wxRect rect;
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = wxDynamicCast(window, wxDialog);
        if (dialog && dialog->IsModal())
            rect = dialog->GetScreenRect();
    }
    return rect;
}

bool capture(const std::string& file)
{
    const wxRect rect = modalWindowRect();
    const std::string crop = std::to_string(rect.width) + "x" + std::to_string(rect.height) + "+" +
                             std::to_string(rect.x) + "+" + std::to_string(rect.y);
    const char* argv[] = {"import", "-window", "root", "-crop", crop.c_str(), "+repage", file.c_str(), nullptr};
    return wxExecute(argv, wxEXEC_BLOCK) == 0;
}

int usage()
{
    std::fprintf(stderr, "usage: orvane_window_gallery --list | NAME FILE.png\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const auto& [name, show] : windows())
            std::printf("%s\n", name.c_str());
        return 0;
    }
    if (argc != 3 || !windows().count(argv[1]))
        return usage();
    const std::string name = argv[1];
    const std::string file = argv[2];
    int wxArgc = 1;
    auto toolkit = ui::WxToolkit::open(wxArgc, argv);
    if (!toolkit) {
        std::fprintf(stderr, "orvane_window_gallery: no display\n");
        return 1;
    }
    bool saved = false;
    auto timer = toolkit->startTimer(std::chrono::milliseconds(500), [&] {
        ui::Window* window = toolkit->modalWindow();
        if (!window || saved)
            return;
        saved = capture(file);
        window->stopModal(window->spec().cancelCode);
    });
    windows().at(name)();
    timer.reset();
    return saved ? 0 : 1;
}
