/*
 * Implements the C calls that read and change ini files. Reads load the whole file as lines and
 * hand the lookup to readProfileString. Changes load it the same way, alter the lines in memory
 * and pass the complete new text to store, so an early error return leaves the file as it was.
 * Delete, update and rename of one entry share editEntry and differ only in the callback they give
 * it. No state is kept between calls.
 */
#include "ini/IniProfile.h"

#include "ini/IniFileIo.h"
#include "ini/IniText.h"

#include <cstdlib>
#include <functional>
#include <string>

using namespace dialoghost::ini;

namespace {

// Adds nothing between lines, since each brings its own line end. A from at or past the end gives
// an empty text.
std::string joinLines(const Lines& lines, std::size_t from = 0)
{
    std::string text;
    for (std::size_t i = from; i < lines.size(); ++i)
        text += lines[i];
    return text;
}

// Text is only ever added after a complete line: a last line without its
// line end gets one first.
void endLine(std::string& text)
{
    if (!text.empty() && text.back() != '\n')
        text += '\n';
}

std::string entryLine(const char* key, const char* value)
{
    return std::string(key) + "=" + value + "\n";
}

int store(const char* path, const std::string& text)
{
    return replaceFile(path, text) ? INI_OK : INI_FILE_ERROR;
}

// What becomes of the first entry line of a key: its replacement, or nothing
// to drop it. It receives the line's text after the first "=".
using EntryEdit = std::function<std::optional<std::string>(std::string_view valuePart)>;

// A missing section needs no test of its own: gotoSection then answers lines.size(), the loop
// starts beyond the end and the result is 103. The file is read before section and key are
// checked, so an unreadable file answers 101 even with a null key.
int editEntry(const char* section, const char* key, const char* path, const EntryEdit& edit)
{
    if (path == nullptr)
        return INI_FILE_ERROR;
    ReadResult file = readLines(path);
    if (file.status != ReadStatus::Read)
        return INI_FILE_ERROR;
    if (section == nullptr || key == nullptr)
        return INI_NO_KEY;
    Lines& lines = file.lines;
    for (std::size_t i = gotoSection(lines, section) + 1; i < lines.size() && !isAnySection(lines[i]); ++i) {
        const auto valuePart = getValue(lines[i], key);
        if (!valuePart)
            continue;
        // valuePart points into lines[i], so edit has to build a string of its own before the line
        // is overwritten or erased.
        if (auto replacement = edit(*valuePart))
            lines[i] = std::move(*replacement);
        else
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        // Stops at the first match. A later duplicate of the key stays, and becomes the one
        // readers see once the first is deleted.
        return store(path, joinLines(lines));
    }
    return INI_NO_KEY;
}

} // namespace

int GetIniProfileString(const char* section, const char* key, char* out, int size, const char* path)
{
    const ReadResult file = readLines(path);
    if (file.status != ReadStatus::Read)
        return INI_FILE_ERROR;
    return readProfileString(file.lines, section, key, out, size);
}

int GetIniProfileInt(const char* section, const char* key, const char* path)
{
    char text[256];
    // A truncated value counts as unreadable too: one longer than 255 bytes gives 0, not a number
    // made from its beginning.
    if (GetIniProfileString(section, key, text, sizeof text, path) != INI_OK)
        return 0;
    return std::atoi(text);
}

int WriteIniProfileString(const char* section, const char* key, const char* value, const char* path)
{
    if (section == nullptr || key == nullptr || value == nullptr || path == nullptr)
        return INI_FILE_ERROR;
    // A file that exists but cannot be read is left alone rather than
    // replaced by one holding only the new entry.
    const ReadResult file = readLines(path);
    // Missing goes on: with no lines, header and size are both 0 and the new section below becomes
    // the whole file.
    if (file.status == ReadStatus::Failed)
        return INI_FILE_ERROR;
    const Lines& lines = file.lines;
    const std::string entry = entryLine(key, value);
    const std::size_t header = gotoSection(lines, section);
    // The leading "\n" ends an unfinished last line, or else leaves an empty line before the new
    // header. "a=1" becomes "a=1\n[s]\nk=v\n\n".
    if (header == lines.size())
        return store(path, joinLines(lines) + "\n[" + section + "]\n" + entry + "\n");

    // text collects everything up to and including the header; from here on i marks the first line
    // not yet dealt with.
    std::string text = joinLines(Lines(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(header) + 1));
    std::size_t i = header + 1;
    bool placed = false;
    // Empty lines before the place of the entry are dropped.
    for (; i < lines.size() && !placed; ++i) {
        const std::string& line = lines[i];
        if (line == "\n")
            continue;
        // The section ended without the key, so the entry goes last in it, followed by one empty
        // line. Writing y=2 to section a of "[a]\nx=1\n\n[b]\n" gives "[a]\nx=1\ny=2\n\n[b]\n".
        if (isAnySection(line)) {
            endLine(text);
            text += entry + "\n";
            placed = true;
            break; // the header is copied with the rest
        }
        // The loop still advances i after this match, so the old line is not copied with the rest.
        if (getValue(line, key)) {
            endLine(text);
            text += entry;
            placed = true;
        } else {
            text += line;
        }
    }
    // The section ran to the end of the file; i equals lines.size() and the final join adds
    // nothing.
    if (!placed) {
        endLine(text);
        text += entry;
    }
    return store(path, text + joinLines(lines, i));
}

int WriteIniProfileInt(const char* section, const char* key, int value, const char* path)
{
    return WriteIniProfileString(section, key, std::to_string(value).c_str(), path);
}

// A null section is found nowhere and answers 0. Comment lines up to the next header go with the
// section; a second section of the same name stays.
int DeleteIniProfileSection(const char* section, const char* path)
{
    ReadResult file = readLines(path);
    if (file.status != ReadStatus::Read)
        return INI_FILE_ERROR;
    Lines& lines = file.lines;
    const std::size_t header = gotoSection(lines, section);
    if (header == lines.size())
        return INI_OK;
    std::size_t end = header + 1;
    while (end < lines.size() && !isAnySection(lines[end]))
        ++end;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(header), lines.begin() + static_cast<std::ptrdiff_t>(end));
    return store(path, joinLines(lines));
}

int DeleteIniProfileEntry(const char* section, const char* key, const char* path)
{
    return editEntry(section, key, path, [](std::string_view) { return std::optional<std::string>(); });
}

int UpdateIniProfileEntry(const char* section, const char* key, const char* value, const char* path)
{
    if (value == nullptr)
        return INI_FILE_ERROR;
    return editEntry(section, key, path, [&](std::string_view) { return std::optional(entryLine(key, value)); });
}

int RenameIniProfileEntry(const char* section, const char* oldKey, const char* newKey, const char* path)
{
    if (newKey == nullptr)
        return INI_FILE_ERROR;
    // valuePart still holds the old line end, so none is added: "Old= x\r\n" becomes "New= x\r\n".
    return editEntry(section, oldKey, path, [&](std::string_view valuePart) {
        return std::optional(std::string(newKey) + "=" + std::string(valuePart));
    });
}
