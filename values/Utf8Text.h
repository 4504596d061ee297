#pragma once
// UTF-8 checks and the character counts of the protocol. A "character" of a
// text is one UTF-16 code unit: a character beyond the Basic Multilingual
// Plane counts two.
#include <cstddef>
#include <string>
#include <string_view>

bool isValidUtf8(std::string_view text);

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string toValidUtf8(std::string_view text);

// Number of UTF-16 code units of a UTF-8 text (invalid bytes count one each).
std::size_t utf16Length(std::string_view text);

// The longest start of the text that holds at most `units` UTF-16 code
// units without cutting a character in two.
std::string utf16Prefix(std::string_view text, std::size_t units);

// The text as UTF-16 code units; bytes that are not UTF-8 become U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

// Most characters of one value (a parameter, a body, an answer) that a log
// line shows.
inline constexpr std::size_t kMostLoggedCharacters = 6000;

// The part of a value that a log line shows: its first
// kMostLoggedCharacters characters (all of a shorter value).
std::string_view loggedPart(std::string_view value);
// What a log line adds after loggedPart(value): nothing for a whole value,
// else a note of the cut and the value's full length in characters.
std::string cutNote(std::string_view value);
// loggedPart(value) followed by cutNote(value).
std::string logValue(std::string_view value);
