#include "PfxWindowGallery.h"

#include <platform/Paths.h>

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

} // namespace

GalleryWindows withPfxWindows(GalleryWindows windows)
{
    windows.insert({
        {"pfx_signer_en", [] { showSigner(437); }},
        {"pfx_signer_zh_CN", [] { showSigner(936); }},
        {"pfx_signer_zh_TW", [] { showSigner(950); }},
    });
    return windows;
}
