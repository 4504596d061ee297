#include "PfxWindowGallery.h"

#include <cstdlib>

#include <platform/Paths.h>

#include "AccessPfxWindowController.h"
#include "ChangePfxPasswdDlg.h"
#include "SavePfxDlg.h"
#include "SelectPfxDlg.h"

namespace {

// The signer window as the signer choice shows it, preset with a file in
// the Desktop folder.
void showSigner(int language)
{
    SelectPfxDlg window;
    window.setLanguage(language);
    window.setMinMimawdLen(1);
    window.setMaxMimawdLen(16);
    window.setFullSignerPfxPath((platform::desktopDirectory() + "/signer.pfx").c_str());
    window.runModal();
}

// The save window as the acceptance of a certificate shows it: the home
// folder and the certificate's common name.
void showSave(int language)
{
    SavePfxDlg window;
    window.setLanguage(language);
    const char* home = std::getenv("HOME");
    window.setExportPfxFilePath((std::string(home ? home : "") + "/").c_str());
    window.setExportPfxFileName("王小明");
    window.setMinMimawdLen(1);
    window.setMaxMimawdLen(16);
    window.runModal();
}

// The password change window with no file chosen yet.
void showChange(int language)
{
    ChangePfxPasswdDlg window;
    window.setLang(language);
    window.setFullPfxPath(ChangePfxPasswdDlg::kPathPrompt);
    window.runModal();
}

// The access window in one of its modes, with the password rules shown.
void showAccess(const std::string& mode)
{
    AccessPfxWindowController window;
    window.setOpMode(mode);
    window.setMimaMinLen("8");
    window.setMimaMaxLen("16");
    window.setMimaDigit("Y");
    window.setMimaLCAlph("Y");
    window.setMimaRulePrompt("密碼須含數字及小寫英文字母");
    window.setPfxFilePath(platform::desktopDirectory() + "/signer.pfx");
    window.runModal();
}

} // namespace

GalleryWindows withPfxWindows(GalleryWindows windows)
{
    windows.insert({
        {"pfx_signer_en", [] { showSigner(437); }},
        {"pfx_signer_zh_CN", [] { showSigner(936); }},
        {"pfx_signer_zh_TW", [] { showSigner(950); }},
        {"pfx_save_en", [] { showSave(437); }},
        {"pfx_save_zh_CN", [] { showSave(936); }},
        {"pfx_save_zh_TW", [] { showSave(950); }},
        {"pfx_change_en", [] { showChange(437); }},
        {"pfx_change_zh_CN", [] { showChange(936); }},
        {"pfx_change_zh_TW", [] { showChange(950); }},
        {"pfx_access_save", [] { showAccess("1"); }},
        {"pfx_access_read", [] { showAccess("2"); }},
        {"pfx_access_change", [] { showAccess("3"); }},
    });
    return windows;
}
