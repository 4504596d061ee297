/*
 * Puts a message on screen by way of a file. SetMessage asks MessageFolder for a folder, has
 * WritePrivateFile store the bytes there, reads them back and passes the text to Show, which fills
 * whichever control the constructor made. If no file can be written, the text comes straight from
 * memory, so path_ tells whether there is a file to open.
 */
#include "dialogs/wxMessageArea.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <wx/ffile.h>

namespace {

constexpr const char* kMessageFileName = "wxSelectCertDialogText.html";

bool isPrivateFolder(const std::string& folder)
{
    // lstat does not follow a symbolic link, so a link to a folder fails the directory test.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return false;
    // Mode 0750 leaves 050 under the mask and is refused; 0700 leaves 0.
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

bool makePrivateFolder(const std::string& folder)
{
    // An existing folder is normal on later runs. The check below then decides, whoever created
    // it.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return isPrivateFolder(folder);
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    // An empty variable counts the same as an unset one.
    return value && *value ? std::string(value) : std::string();
}

} // namespace

std::string MessageFolder()
{
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    // mkdir creates one level, so a missing runtime directory fails here and the next choice is
    // tried.
    if (!runtime.empty() && makePrivateFolder(runtime + "/dialoghost"))
        return runtime + "/dialoghost";
    std::string temporary = environment("TMPDIR");
    if (temporary.empty())
        temporary = "/tmp";
    const std::string own = temporary + "/dialoghost-" + std::to_string(::getuid());
    if (makePrivateFolder(own))
        return own;
    std::string pattern = temporary + "/dialoghost-XXXXXX";
    // mkdtemp writes the chosen name into its argument, which therefore has to be a writable,
    // null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()))
        return std::string(name.data());
    return std::string();
}

bool WritePrivateFile(const std::string& path, const char* data, std::size_t length)
{
    // Staged beside the target because rename cannot cross file systems.
    std::string staging = path + ".XXXXXX";
    std::vector<char> name(staging.begin(), staging.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return false;
    bool written = ::fchmod(fd, 0600) == 0;
    // write may take fewer bytes than asked: of 10000, 4096 may go first, leaving 5904 for the
    // next round. An interrupted call is repeated; other errors end the loop.
    while (written && length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            written = errno == EINTR;
            continue;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    // close stands first so that the descriptor is released even after a failed write, and its own
    // error counts as a failure too.
    written = ::close(fd) == 0 && written;
    if (written && ::rename(name.data(), path.c_str()) == 0)
        return true;
    ::unlink(name.data());
    return false;
}

wxMessageArea::wxMessageArea(int type, wxWindow* parent, int id, const wxPoint& position, const wxSize& size, long)
{
    if (type == 0)
        text_ = new wxTextCtrl(parent, id, wxString(), position, size, wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH,
                               wxDefaultValidator, wxASCII_STR("text"));
    else if (type == 1)
        html_ = new wxHtmlWindow(parent, id, position, size, wxHW_SCROLLBAR_AUTO, wxASCII_STR("htmlWindow"));
}

wxMessageArea::~wxMessageArea()
{
    // The controls belong to the parent; one still alive goes first.
    if (text_ && !text_->IsBeingDeleted())
        text_->Destroy();
    if (html_ && !html_->IsBeingDeleted())
        html_->Destroy();
}

void wxMessageArea::SetMessage(const MessageInfo& message)
{
    if (!message.HasMessage())
        return;
    const std::string folder = MessageFolder();
    const std::string path = folder.empty() ? std::string() : folder + "/" + kMessageFileName;
    // Cleared first, so a failed write does not leave the path of an earlier message.
    path_.clear();
    wxString shown;
    if (!path.empty() && WritePrivateFile(path, message.Data(), message.Length())) {
        path_ = wxString::FromUTF8(path);
        wxFFile file(path_, "rb");
        if (file.IsOpened())
            file.ReadAll(&shown, wxConvAuto());
    } else {
        // Uses the same conversion as the file branch, so the text reads alike either way.
        shown = wxString(message.Data(), wxConvAuto(), message.Length());
    }
    Show(message, shown);
}

void wxMessageArea::Show(const MessageInfo& message, const wxString& text)
{
    const wxFont font(message.PointSize(), message.Family(), wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxString(),
                      wxFONTENCODING_DEFAULT);
    if (html_) {
        // An HTML window lays out pages with fonts of its own, so the size has to be given here as
        // well; empty face names keep the defaults.
        html_->SetStandardFonts(message.PointSize(), wxString(), wxString());
        html_->SetFont(font);
        html_->SetPage(text);
    } else if (text_) {
        text_->SetFont(font);
        text_->SetValue(text);
    }
}
