#pragma once
// Shows a message inside a parent window, as an HTML page (type 1) or as
// read-only rich text (type 0), by way of a file in the user's private
// temporary folder that the open button can hand to a viewer later. Any
// other type shows nothing.
#include <string>

#include <wx/html/htmlwin.h>
#include <wx/textctrl.h>

#include "dialogs/CertInfo.h"

class wxMessageArea {
public:
    wxMessageArea(int type, wxWindow* parent, int id, const wxPoint& position, const wxSize& size, long style);
    virtual ~wxMessageArea();
    wxMessageArea(const wxMessageArea&) = delete;
    wxMessageArea& operator=(const wxMessageArea&) = delete;

    // Writes the message file and shows the message; a message without bytes
    // changes nothing. When the file cannot be written the area shows the
    // message from memory and the path stays empty.
    void SetMessage(const MessageInfo& message);
    wxString GetMessageFilePath() const { return path_; }

    wxTextCtrl* GetTextCtrl() const { return text_; }
    wxHtmlWindow* GetHtmlWindow() const { return html_; }

private:
    void Show(const MessageInfo& message, const wxString& text);

    wxString path_;
    wxTextCtrl* text_ = nullptr;
    wxHtmlWindow* html_ = nullptr;
};

// The folder only this user can read where the message file lives:
// $XDG_RUNTIME_DIR/dialoghost, else ${TMPDIR:-/tmp}/dialoghost-<uid>, each
// created 0700 and accepted only as a real directory of this user with no
// group or other bits; failing both, a fresh mkdtemp folder. Empty when none
// could be had.
std::string MessageFolder();
// Replaces path by a 0600 file with the bytes through a temporary file in the
// same folder renamed over it, so a link planted at path is replaced, never
// followed.
[[nodiscard]] bool WritePrivateFile(const std::string& path, const char* data, std::size_t length);
