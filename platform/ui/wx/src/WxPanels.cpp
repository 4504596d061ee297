#include "WxPanels.h"

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include "WxText.h"

namespace ui {
namespace {

// "pfx" → "*.pfx;*.PFX": types match whatever the case of the name.
wxString wildcardOf(const std::vector<std::string>& types)
{
    if (types.empty())
        return "*";
    wxString patterns;
    for (const std::string& type : types) {
        const wxString lower = fromUtf8(type).Lower();
        for (const wxString& pattern : {"*." + lower, "*." + lower.Upper()})
            patterns += (patterns.empty() ? "" : ";") + pattern;
    }
    return patterns + "|" + patterns;
}

// Runs the chooser, then reads its path: the path exists only once the
// user has chosen, so it is never read in the same expression as the run
// (the order of a call's arguments is open).
template <typename Chooser>
std::optional<std::string> runAndTakePath(Chooser& dialog)
{
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    return toUtf8(dialog.GetPath());
}

} // namespace

void showWxAlert(const Alert& alert)
{
    const long icon = alert.style == AlertStyle::Warning ? wxICON_WARNING : wxICON_INFORMATION;
    wxMessageDialog dialog(nullptr, fromUtf8(alert.message), fromUtf8(alert.message), wxOK | icon | wxCENTRE);
    dialog.SetExtendedMessage(fromUtf8(alert.informative));
    if (!alert.button.empty())
        dialog.SetOKLabel(fromUtf8(alert.button));
    dialog.ShowModal();
}

// Folders only: the folder chooser. Otherwise files (GTK's file chooser
// cannot offer files and folders at once).
std::optional<std::string> chooseWxFile(const OpenPanel& panel)
{
    if (panel.canChooseDirectories && !panel.canChooseFiles) {
        wxDirDialog dialog(nullptr, fromUtf8(panel.title), fromUtf8(panel.directory),
                           wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        return runAndTakePath(dialog);
    }
    wxFileDialog dialog(nullptr, fromUtf8(panel.title), fromUtf8(panel.directory), wxString(),
                        wildcardOf(panel.fileTypes), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    return runAndTakePath(dialog);
}

std::optional<std::string> chooseWxSavePath(const SavePanel& panel)
{
    wxFileDialog dialog(nullptr, fromUtf8(panel.title), fromUtf8(panel.directory), fromUtf8(panel.fileName), "*",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    return runAndTakePath(dialog);
}

} // namespace ui
