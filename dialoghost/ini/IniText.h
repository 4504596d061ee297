// The ini format, line by line. A line keeps its "\n" (the last line of a
// file may have none). Lines are whole, whatever their length.
#ifndef DIALOGHOST_INI_INITEXT_H
#define DIALOGHOST_INI_INITEXT_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dialoghost::ini {

using Lines = std::vector<std::string>;

Lines splitLines(std::string_view text);

// A section header "[ name ]" with blanks allowed around and inside the
// brackets. With a null name any header counts; an empty name matches none.
bool isSection(std::string_view line, const char* name);

// The text after the first "=" of an entry line whose key is key, or nothing
// for comments, lines without "=" and other keys.
std::optional<std::string_view> getValue(std::string_view line, std::string_view key);

// Drops the line end; a value opening with a quote that occurs again later
// becomes the text between the first and the last of that quote.
std::string trimQuote(std::string_view value);

// Index of the first header of section, or lines.size() when there is none.
std::size_t gotoSection(const Lines& lines, const char* section);

// True at a header line; the entries of a section end there.
inline bool isAnySection(std::string_view line)
{
    return isSection(line, nullptr);
}

// Looks up key in section and copies its cleaned value into out as
// GetIniProfileString does. Returns 0, 102, 103 or 104.
int readProfileString(const Lines& lines, const char* section, const char* key, char* out, int size);

} // namespace dialoghost::ini

#endif
