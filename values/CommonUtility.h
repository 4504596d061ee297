#pragma once
// CommonUtility: the agent's stateless helpers on texts, byte data, paths and
// files. Every operation works on its arguments alone, so the
// methods are static; calling them through an instance works as well.
//
// Texts are UTF-8 std::string; "absent" byte data is an empty std::optional
// (or a null pointer). Regular expressions and date patterns follow ICU.
// No operation throws or logs: failures show as false, absent or "".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

class CommonUtility {
public:
    using Bytes = std::vector<unsigned char>;

    // The current local date and time formatted with an ICU date pattern
    // (such as "yyyy-MM-dd HH:mm:ss.SSS" or "YYYYMMddHHmmssSSS"): names of
    // months and days in the user's locale, but always the Gregorian calendar
    // and ASCII digits; "" for a pattern ICU refuses.
    static std::string getCurrentTime(const std::string& pattern);

    // True when the whole text matches the regular expression (ICU syntax);
    // false for a partial match and for an invalid pattern.
    static bool regexMath(const std::string& text, const std::string& pattern);

    // Every match replaced by the template ("$1" and the like name groups,
    // "\" escapes); "." also matches line ends. An invalid pattern, or a
    // template ICU refuses (a missing group such as "$9", a lone "$"),
    // gives "".
    static std::string regexReplace(const std::string& text, const std::string& pattern,
                                    const std::string& replacement);

    // The home folder followed by "/Desktop".
    static std::string getUserDesktopPath();
    static std::string getUserHomePath();

    // The number in decimal ("%lu").
    static std::string ulongToStr(std::uint64_t value);
    // The text read as an integer the way strtoull reads it in the C locale:
    // leading ASCII blanks skipped, optional sign (a "-" negates modulo 2^64),
    // digits up to the first non-digit, ULLONG_MAX on overflow, 0 without
    // digits. Radix 2 to 36, or 0 for "0x" hexadecimal / "0" octal / decimal;
    // any other radix gives 0. Non-ASCII characters are non-digits, so a text
    // is read up to its first one.
    static std::uint64_t strToUlong(const std::string& text);
    static std::uint64_t strToUlong(const std::string& text, int radix);

    // Compact JSON text (UTF-8) of the value. A value with no JSON form gives
    // "": a text that is not valid UTF-8, a NaN or infinite number, binary
    // data, or a discarded value, anywhere in the tree.
    static std::string toJsonStr(const nlohmann::json& value);

    // Two upper-case hexadecimal digits per byte; absent or empty data give "".
    static std::string hexEncode(const Bytes& data);
    static std::string hexEncode(const unsigned char* data, std::size_t length);

    // The bytes of standard Base64 text (RFC 4648, "=" padding to a multiple
    // of 4 characters); anything else, line breaks and blanks included, gives
    // absent. "" gives empty data.
    static std::optional<Bytes> b64Decode(const std::string& text);
    // Standard Base64, padded, no line breaks; a length <= 0 (or no bytes)
    // gives "".
    static std::string b64Encode(const Bytes& data);
    static std::string b64Encode(const unsigned char* bytes, int dataSize);

    // The whole content of a regular file of at most 1 GiB; absent when it
    // cannot be read. Anything else (a named pipe, a device) is refused at
    // once without blocking.
    static std::optional<Bytes> getFile(const std::string& path);

    // saveFile(path, data) with the text's UTF-8 bytes.
    [[nodiscard]] static bool saveFile(const std::string& path, const std::string& content);
    // Written in one piece, except that the data goes to a temporary file
    // in the target's folder that is then renamed over the target: a failed
    // write leaves an existing file as it was. An existing target keeps its
    // permission bits (and, where allowed, its owner); a symbolic link is
    // followed (a dangling one is replaced by the file); a new file gets
    // 0666 less the umask.
    [[nodiscard]] static bool saveFile(const std::string& path, const Bytes& data);
    [[nodiscard]] static bool saveFile(const std::string& path, const unsigned char* data, std::size_t length);
    // The writing step of saveFile: the target (as given, its folder
    // existing) replaced by the data through a temporary file beside it.
    [[nodiscard]] static bool replaceFile(std::string target, const unsigned char* data, std::size_t length);

    // Removes every entry directly inside the folder whose whole name matches
    // the pattern (regexMath), files and folders alike.
    static void removeFiles(const std::string& folder, const std::string& filePattern);
    // Removes the file or folder (a folder with its whole content); a
    // symbolic link is removed, not followed. Errors are ignored.
    static void removeFile(const std::string& path);
    // Trims blanks and tabs at both ends, turns every "\" into "/", and
    // unless that leaves "" creates the folder with its missing parents.
    // Errors are ignored.
    static void checkAndMakeDir(const std::string& path);

    // The trimming and separator rule of checkAndMakeDir and saveFile:
    // Unicode blanks (horizontal white space and tab, U+0020, U+00A0, U+3000
    // and the like) removed at both ends, every backslash made "/".
    static std::string normalisePath(const std::string& path);
};
