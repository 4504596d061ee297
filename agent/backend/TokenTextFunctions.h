#pragma once
// Text helpers of the token back-end: splitting at delimiters, replacing
// every occurrence of a pattern, and the comma form of a one-line name.
#include <optional>
#include <string>
#include <vector>

// The tokens of `text` between the characters of `delimiters` (runs of
// delimiters count as one, empty tokens are skipped), each with its ASCII
// letters upper-cased. An absent or empty text gives no tokens.
std::vector<std::string> getFilters(const std::optional<std::string>& text, const std::string& delimiters);
// The same without upper-casing.
std::vector<std::string> getFiltersNoUpper(const std::optional<std::string>& text, const std::string& delimiters);

// `text` with every occurrence of `pattern` replaced, searching on after each
// inserted replacement; an empty pattern leaves the text unchanged.
std::string ReplaceAll(const std::string& text, const std::string& pattern, const std::string& replacement);

// "/C=TW/O=x/CN=y" becomes "C=TW,O=x,CN=y": the name split at "/" and joined
// with ","; an absent or empty name gives the empty text.
std::string WindowsFormatSubject_Issuer(const std::optional<std::string>& name);
