// Shows one of dialoghost's dialogs and saves a picture of it, for checking
// how the dialogs look.
//   dialoghost_gallery --list
//   dialoghost_gallery NAME FILE.png
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "app/DialogApp.h"
#include "app/Verbs.h"
#include "dialogs/wxAboutDialog.h"
#include "dialogs/wxCaptchaDialog.h"
#include "dialogs/wxPassDialog.h"
#include "dialogs/wxShowTipDialog.h"

namespace {

bool capture(const wxRect& rect, const std::string& file)
{
    const std::string crop = std::to_string(rect.width) + "x" + std::to_string(rect.height) + "+" +
                             std::to_string(rect.x) + "+" + std::to_string(rect.y);
    const char* argv[] = {"import", "-window", "root", "-crop", crop.c_str(), "+repage", file.c_str(), nullptr};
    return wxExecute(argv, wxEXEC_BLOCK) == 0;
}

// Runs a dialog, saves it once it has painted, then ends it.
bool show(wxTinyDialog& dialog, const std::string& file)
{
    bool saved = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        saved = capture(dialog.GetScreenRect(), file);
        dialog.OnFailure(0);
    });
    timer.StartOnce(700);
    dialog.Run();
    return saved;
}

using Show = std::function<bool(const std::string& file)>;

Show password(int kind, int mode, int language)
{
    return [=](const std::string& file) {
        wxPassDialog dialog(setLanguage(language), kind);
        dialog.SetMode(mode);
        return show(dialog, file);
    };
}

const std::map<std::string, Show>& dialogs()
{
    static const std::map<std::string, Show> all = [] {
        std::map<std::string, Show> list;
        for (int kind : {1, 2})
            for (int mode : {0, 0x400, 0x1800})
                for (int language : {1, 4})
                    list["password-" + std::to_string(kind) + "-" + std::to_string(mode) + "-lang" +
                         std::to_string(language)] = password(kind, mode, language);
        list["captcha"] = [](const std::string& file) {
            wxCaptchaDialog dialog(wxTinyDialog::LANG_TCHINESE);
            dialog.SetMode(7);
            return show(dialog, file);
        };
        for (int seconds : {300, 256})
            list["tip-" + std::to_string(seconds)] = [seconds](const std::string& file) {
                wxShowTipDialog dialog(wxTinyDialog::LANG_DEFAULT);
                dialog.SetTime(seconds + 1280);
                return show(dialog, file);
            };
        list["about"] = [](const std::string& file) {
            wxAboutDialog dialog(wxTinyDialog::LANG_JAPANESE);
            return show(dialog, file);
        };
        list["uninstall"] = [](const std::string& file) {
            wxMessageDialog box(nullptr, "Uninstall", "Uninstall", wxYES_NO | wxICON_INFORMATION);
            wxTimer timer;
            timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
                // GTK's own message box tells neither its place nor how to end
                // it from code: the screen is cut to it, and the tool leaves.
                const char* argv[] = {"import", "-window", "root", "-trim", "+repage", file.c_str(), nullptr};
                std::_Exit(wxExecute(argv, wxEXEC_BLOCK) == 0 ? 0 : 1);
            });
            timer.StartOnce(700);
            box.ShowModal();
            return false;
        };
        return list;
    }();
    return all;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const auto& entry : dialogs())
            std::printf("%s\n", entry.first.c_str());
        return 0;
    }
    if (argc != 3 || !dialogs().count(argv[1])) {
        std::fprintf(stderr, "usage: dialoghost_gallery --list | NAME FILE.png\n");
        return 2;
    }
    wxInit();
    if (!wxInitCheck) {
        std::fprintf(stderr, "dialoghost_gallery: no display\n");
        return 1;
    }
    const bool saved = dialogs().at(argv[1])(argv[2]);
    wxFinal();
    return saved ? 0 : 1;
}
