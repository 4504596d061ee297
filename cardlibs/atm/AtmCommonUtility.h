#pragma once
// The card framework's CommonUtility: stateless helpers offered to the card
// service proxy's host. Browsers, texts, Base64, hexadecimal and files; the
// methods are static and may be called through the shared instance too.
// "Absent" is an empty std::optional.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelaatm {

class __attribute__((visibility("default"))) CommonUtility {
public:
    using Bytes = std::vector<unsigned char>;
    // "bundleId", "name", "path", "defaultBrowser" ("Y" or "N").
    using BrowserRecord = std::map<std::string, std::string>;

    // The installed browsers among Safari, Chrome and Firefox, named by their
    // application identifiers and found as desktop entries under the XDG data
    // folders; "defaultBrowser" follows the https handler of mimeapps.list.
    // Absent when none is installed.
    static std::optional<std::vector<BrowserRecord>> getBrowserInfo();

    // The current local time in an ICU date pattern.
    static std::string getCurrentTime(const std::string& pattern);
    // Whether the whole text matches (ICU syntax); false for a bad pattern.
    static bool regexMath(const std::string& text, const std::string& pattern);
    // Every match replaced ("." matches line ends too); "" for a bad pattern.
    static std::string regexReplace(const std::string& text, const std::string& pattern,
                                    const std::string& replacement);
    // The home folder followed by "/Desktop".
    static std::string getUserDesktopPath();
    static std::string getUserHomePath();

    // Compact JSON; "" for a value that has no JSON form.
    static std::string toJsonStr(const nlohmann::json& value);
    // Two upper-case hex digits per byte.
    static std::string hexEncode(const Bytes& data);
    // Standard Base64; white space or line breaks give absent.
    static std::optional<Bytes> b64Decode(const std::string& text);
    static std::string b64Encode(const Bytes& data);
    static std::string b64Encode(const unsigned char* bytes, int dataSize);

    // The content of a regular file as UTF-8 text; absent when unreadable or
    // not UTF-8.
    static std::optional<std::string> getFileAsStr(const std::string& path);
    static std::optional<Bytes> getFile(const std::string& path);
    // saveFile(path, data) with the text's bytes.
    [[nodiscard]] static bool saveFile(const std::string& path, const std::string& content);
    // Makes the folder of the trimmed path, then replaces the file at the
    // path exactly as given through a temporary file beside it. False for
    // empty data, a path that trims to "", or a failed write.
    [[nodiscard]] static bool saveFile(const std::string& path, const Bytes& data);
    // Removes the entries of the folder whose whole name matches the pattern.
    static void removeFiles(const std::string& folder, const std::string& filePattern);
    // Removes a file, or a folder with its content; a symbolic link itself
    // is removed, never what it points to.
    static void removeFile(const std::string& path);
    // Trims blanks and tabs, turns "\" into "/" and makes the folder with its
    // parents.
    static void checkAndMakeDir(const std::string& path);
};

} // namespace zelaatm
