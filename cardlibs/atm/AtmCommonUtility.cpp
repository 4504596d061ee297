/*
 * Offers the card framework's helpers, most of which pass straight on to the global CommonUtility,
 * reached through the alias Shared because the plain name means this namespace's own class here.
 * The browser search is done in this code: it looks for known desktop entries in the XDG data
 * folders, reads their names, and compares them with the https handler found in the mimeapps.list
 * files. File text and saving add their own checks before or after the shared calls. The helpers
 * keep no state between calls apart from the constant browser list.
 */
#include "AtmCommonUtility.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "CommonUtility.h"
#include "Utf8Text.h"

namespace zelaatm {
namespace {

using Shared = ::CommonUtility;

// One browser to look for. Its desktopEntries are tried in order and the first installed one is
// reported; a browser with an empty list, like Safari, yields no record.
struct Candidate {
    const char* bundleId;
    std::vector<std::string> desktopEntries;
};

const std::vector<Candidate>& candidates()
{
    static const std::vector<Candidate> list = {
        {"com.apple.Safari", {}},
        {"com.google.Chrome", {"google-chrome.desktop"}},
        {"org.mozilla.Firefox", {"firefox.desktop", "firefox-esr.desktop"}},
    };
    return list;
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    // getenv returns null for an unset variable, which std::string must not be built from, so
    // unset and empty look the same to callers.
    return value ? value : "";
}

// Keeps the absolute folders of a colon-separated list in their order:
// "/usr/share::data:/opt/share" gives "/usr/share" and "/opt/share".
std::vector<std::string> splitFolders(const std::string& list)
{
    std::vector<std::string> folders;
    std::istringstream pieces(list);
    for (std::string folder; std::getline(pieces, folder, ':');)
        if (!folder.empty() && folder.front() == '/')
            folders.push_back(folder);
    return folders;
}

// One folder from XDG_*_HOME (or its default) followed by XDG_*_DIRS.
std::vector<std::string> xdgFolders(const char* homeVariable, const char* homeDefault, const char* dirsVariable,
                                    const char* dirsDefault)
{
    std::vector<std::string> folders;
    std::string home = environment(homeVariable);
    // A relative value counts as unset, as the XDG rules ask for absolute paths.
    if (home.empty() || home.front() != '/')
        home = Shared::getUserHomePath() + homeDefault;
    // The user's own folder goes in first, because the searches stop at the first hit and a user's
    // entry has to win over a system-wide one.
    folders.push_back(home);
    std::string dirs = environment(dirsVariable);
    // The default replaces an unset or empty variable only. A value made up of relative folders,
    // such as "data", is not empty, so it adds no folder and no default either.
    if (dirs.empty())
        dirs = dirsDefault;
    for (std::string& folder : splitFolders(dirs))
        folders.push_back(std::move(folder));
    return folders;
}

std::vector<std::string> dataFolders()
{
    return xdgFolders("XDG_DATA_HOME", "/.local/share", "XDG_DATA_DIRS", "/usr/local/share:/usr/share");
}

bool isRegularFile(const std::string& path)
{
    // stat follows symbolic links, so a link to a regular file counts as one.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file of an installed desktop entry, found in the first data folder
// that has it.
std::optional<std::string> desktopEntryPath(const std::string& id)
{
    for (const std::string& folder : dataFolders()) {
        const std::string path = folder + "/applications/" + id;
        if (isRegularFile(path))
            return path;
    }
    return std::nullopt;
}

// The value of a key in one group of a desktop-entry style file.
std::optional<std::string> keyInGroup(const std::string& path, const std::string& group, const std::string& key)
{
    std::ifstream file(path);
    bool inGroup = false;
    for (std::string line; std::getline(file, line);) {
        // getline leaves the "\r" of a Windows line ending in place, which would spoil the group
        // comparison below and end up in the value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Each header switches the state, so a "Name" under a later group such as "[Desktop
            // Action new-window]" is not taken for that of "[Desktop Entry]". The whole line has
            // to match; a blank after the bracket prevents it.
            inGroup = line == "[" + group + "]";
            continue;
        }
        if (!inGroup)
            continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        // Blanks around the equals sign are dropped: "Name = Firefox" gives the key "Name" and the
        // value "Firefox". A translated key such as "Name[de]" differs from "Name" and is passed
        // over.
        std::string name = line.substr(0, equals);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.pop_back();
        if (name != key)
            continue;
        const std::size_t start = line.find_first_not_of(" \t", equals + 1);
        // "Name=" gives a present but empty value, which callers can tell from a missing key.
        // Blanks at the end of the value stay.
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return std::nullopt;
}

// The desktop entry that handles https links: the first installed entry of
// the association in the first mimeapps.list that names one.
std::optional<std::string> defaultHttpsHandler()
{
    // Configuration folders come before data folders, so a choice stored in the user's
    // configuration beats a system default.
    std::vector<std::string> lists;
    for (const std::string& folder : xdgFolders("XDG_CONFIG_HOME", "/.config", "XDG_CONFIG_DIRS", "/etc/xdg"))
        lists.push_back(folder + "/mimeapps.list");
    for (const std::string& folder : dataFolders())
        lists.push_back(folder + "/applications/mimeapps.list");
    for (const std::string& list : lists) {
        const std::optional<std::string> value = keyInGroup(list, "Default Applications", "x-scheme-handler/https");
        if (!value)
            continue;
        // The value may name several entries, as in "a.desktop;firefox.desktop;". Those that are
        // not installed are skipped, and if none is left the search goes on with the next list.
        std::istringstream ids(*value);
        for (std::string id; std::getline(ids, id, ';');)
            if (!id.empty() && desktopEntryPath(id))
                return id;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::vector<CommonUtility::BrowserRecord>> CommonUtility::getBrowserInfo()
{
    const std::optional<std::string> defaultEntry = defaultHttpsHandler();
    // Stays absent until the first browser is found, so a present result is never an empty vector.
    std::optional<std::vector<BrowserRecord>> browsers;
    for (const Candidate& candidate : candidates()) {
        for (const std::string& id : candidate.desktopEntries) {
            const std::optional<std::string> path = desktopEntryPath(id);
            if (!path)
                continue;
            BrowserRecord record;
            record["bundleId"] = candidate.bundleId;
            // The record has no "name" key when the entry file gives none, so readers of the
            // record must allow for that.
            if (std::optional<std::string> name = keyInGroup(*path, "Desktop Entry", "Name"))
                record["name"] = *name;
            record["path"] = *path;
            bool isDefault = false;
            // The default is compared with every entry of this browser, not just the one found:
            // with both Firefox entries installed and "firefox-esr.desktop" as the handler, the
            // record has the path of "firefox.desktop" and still says "Y".
            for (const std::string& other : candidate.desktopEntries)
                isDefault = isDefault || (defaultEntry && *defaultEntry == other);
            record["defaultBrowser"] = isDefault ? "Y" : "N";
            if (!browsers)
                browsers.emplace();
            browsers->push_back(std::move(record));
            // One record per browser, even when several of its entries are installed.
            break;
        }
    }
    return browsers;
}

std::string CommonUtility::getCurrentTime(const std::string& pattern)
{
    return Shared::getCurrentTime(pattern);
}

bool CommonUtility::regexMath(const std::string& text, const std::string& pattern)
{
    return Shared::regexMath(text, pattern);
}

std::string CommonUtility::regexReplace(const std::string& text, const std::string& pattern,
                                        const std::string& replacement)
{
    return Shared::regexReplace(text, pattern, replacement);
}

std::string CommonUtility::getUserDesktopPath()
{
    return Shared::getUserDesktopPath();
}

std::string CommonUtility::getUserHomePath()
{
    return Shared::getUserHomePath();
}

std::string CommonUtility::toJsonStr(const nlohmann::json& value)
{
    return Shared::toJsonStr(value);
}

std::string CommonUtility::hexEncode(const Bytes& data)
{
    return Shared::hexEncode(data);
}

std::optional<CommonUtility::Bytes> CommonUtility::b64Decode(const std::string& text)
{
    return Shared::b64Decode(text);
}

std::string CommonUtility::b64Encode(const Bytes& data)
{
    return Shared::b64Encode(data);
}

std::string CommonUtility::b64Encode(const unsigned char* bytes, int dataSize)
{
    return Shared::b64Encode(bytes, dataSize);
}

std::optional<std::string> CommonUtility::getFileAsStr(const std::string& path)
{
    std::optional<Bytes> bytes = Shared::getFile(path);
    if (!bytes)
        return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    // The bytes are checked as a whole: one invalid sequence makes the entire text absent rather
    // than cut short.
    if (!isValidUtf8(text))
        return std::nullopt;
    return text;
}

std::optional<CommonUtility::Bytes> CommonUtility::getFile(const std::string& path)
{
    return Shared::getFile(path);
}

bool CommonUtility::saveFile(const std::string& path, const std::string& content)
{
    return saveFile(path, Bytes(content.begin(), content.end()));
}

bool CommonUtility::saveFile(const std::string& path, const Bytes& data)
{
    // Refused before anything is touched, so an existing file keeps its content and no folder is
    // made.
    if (data.empty())
        return false;
    const std::string normalised = Shared::normalisePath(path);
    if (normalised.empty())
        return false;
    const std::size_t slash = normalised.rfind('/');
    // "/home/u/out/a.txt" makes "/home/u/out"; a bare "a.txt" has no slash and needs no folder.
    // checkAndMakeDir reports nothing back, so a folder that could not be made shows only when the
    // write fails.
    if (slash != std::string::npos)
        checkAndMakeDir(normalised.substr(0, slash));
    // Written under the path as the caller gave it.
    return Shared::replaceFile(path, data.data(), data.size());
}

void CommonUtility::removeFiles(const std::string& folder, const std::string& filePattern)
{
    Shared::removeFiles(folder, filePattern);
}

void CommonUtility::removeFile(const std::string& path)
{
    Shared::removeFile(path);
}

void CommonUtility::checkAndMakeDir(const std::string& path)
{
    Shared::checkAndMakeDir(path);
}

} // namespace zelaatm
