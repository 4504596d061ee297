// Shows one of the agent's windows on the real toolkit and saves a picture of
// it, for checking how the windows look; or checks that a person can read
// the windows (every window, or those named): each fault is a line on
// standard error, and the exit status is 1 when there was one.
//   orvane_window_gallery --list
//   orvane_window_gallery NAME FILE.png
//   orvane_window_gallery --check [NAME...]
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <layout/GalleryCommand.h>
#include <layout/LayoutCheck.h>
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

// The innermost modal window.
wxDialog* modalDialog()
{
    wxDialog* modal = nullptr;
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = wxDynamicCast(window, wxDialog);
        if (dialog && dialog->IsModal())
            modal = dialog;
    }
    return modal;
}

// The labels of the card framework's confirmation window and the values
// they name, which are read across one row.
std::vector<std::pair<wxString, wxString>> baselinePairs(const std::string& name)
{
    if (name.rfind("atm_trade_check", 0) != 0)
        return {};
    return {{"static1", "ID_input"},
            {"static2", "account_input"},
            {"static3", "unitId_input"},
            {"static4", "promise_input"}};
}

bool capture(wxDialog& dialog, const std::string& file)
{
    const wxRect rect = dialog.GetScreenRect();
    const std::string crop = std::to_string(rect.width) + "x" + std::to_string(rect.height) + "+" +
                             std::to_string(rect.x) + "+" + std::to_string(rect.y);
    const char* argv[] = {"import", "-window", "root", "-crop", crop.c_str(), "+repage", file.c_str(), nullptr};
    return wxExecute(argv, wxEXEC_BLOCK) == 0;
}

int usage()
{
    std::fprintf(stderr, "usage: orvane_window_gallery --list | NAME FILE.png | --check [NAME...]\n");
    return 2;
}

// Shows the window called name and, once it is up, hands it to seen, then
// ends it. False when the window never came up or seen said so.
bool showing(ui::WxToolkit& toolkit, const std::string& name, const std::function<bool(wxDialog&)>& seen)
{
    bool done = false;
    bool good = false;
    int ticksShown = 0;
    auto timer = toolkit.startTimer(std::chrono::milliseconds(500), [&] {
        ui::Window* window = toolkit.modalWindow();
        wxDialog* dialog = modalDialog();
        // A window seen on one tick has been drawn by the next.
        if (!window || !dialog || done || ++ticksShown < 2)
            return;
        done = true;
        dialog->Update();
        good = seen(*dialog);
        window->stopModal(window->spec().cancelCode);
    });
    windows().at(name)();
    return done && good;
}

bool check(ui::WxToolkit& toolkit, const std::string& name)
{
    return showing(toolkit, name, [&name](wxDialog& dialog) {
        layout::LayoutCheck layoutCheck(dialog);
        for (const auto& [label, value] : baselinePairs(name))
            layoutCheck.pairBaselines(label, value);
        const std::vector<std::string> faults = layoutCheck.run();
        for (const std::string& fault : faults)
            std::fprintf(stderr, "%s: %s\n", name.c_str(), fault.c_str());
        return faults.empty();
    });
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> all;
    for (const auto& entry : windows())
        all.push_back(entry.first);
    const std::optional<layout::GalleryCommand> command = layout::galleryCommand(argc, argv, all);
    if (!command)
        return usage();
    if (command->mode == layout::GalleryCommand::Mode::List) {
        layout::printNames(all);
        return 0;
    }
    int wxArgc = 1;
    auto toolkit = ui::WxToolkit::open(wxArgc, argv);
    if (!toolkit) {
        std::fprintf(stderr, "orvane_window_gallery: no display\n");
        return 1;
    }
    if (command->mode == layout::GalleryCommand::Mode::Capture)
        return showing(*toolkit, command->names.front(),
                       [file = command->file](wxDialog& dialog) { return capture(dialog, file); })
                   ? 0
                   : 1;
    bool readable = true;
    for (const std::string& name : command->names)
        readable = check(*toolkit, name) && readable;
    return readable ? 0 : 1;
}
