/*
 * Splits and rewrites text for the token back-end. Both filter functions share split and differ
 * only in upper-casing, and the name conversion joins the tokens that split yields. The functions
 * work on copies and keep no state.
 */
#include "TokenTextFunctions.h"

#include <algorithm>

namespace {

char upperAscii(char c)
{
    // Bytes outside a to z pass unchanged, so multi-byte characters stay intact.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::vector<std::string> split(const std::optional<std::string>& text, const std::string& delimiters, bool upper)
{
    std::vector<std::string> tokens;
    if (!text)
        return tokens;
    // For "/C=TW//O=x" split at "/", start is 1 and end 5, giving "C=TW"; start then skips to 7
    // and the last token runs to the end.
    std::size_t start = text->find_first_not_of(delimiters);
    while (start != std::string::npos) {
        const std::size_t end = text->find_first_of(delimiters, start);
        std::string token = text->substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (upper)
            std::transform(token.begin(), token.end(), token.begin(), upperAscii);
        tokens.push_back(std::move(token));
        start = end == std::string::npos ? end : text->find_first_not_of(delimiters, end);
    }
    return tokens;
}

} // namespace

std::vector<std::string> getFilters(const std::optional<std::string>& text, const std::string& delimiters)
{
    return split(text, delimiters, true);
}

std::vector<std::string> getFiltersNoUpper(const std::optional<std::string>& text, const std::string& delimiters)
{
    return split(text, delimiters, false);
}

std::string ReplaceAll(const std::string& text, const std::string& pattern, const std::string& replacement)
{
    std::string result = text;
    // An empty pattern matches at every position, so the loop below would never end.
    if (pattern.empty())
        return result;
    // Resuming behind the inserted text keeps a replacement that contains the pattern from being
    // matched again: "a" to "aa" turns "aba" into "aabaa".
    for (std::size_t at = result.find(pattern); at != std::string::npos;
         at = result.find(pattern, at + replacement.size())) {
        result.replace(at, pattern.size(), replacement);
    }
    return result;
}

std::string WindowsFormatSubject_Issuer(const std::optional<std::string>& name)
{
    std::string joined;
    for (const std::string& entry : getFiltersNoUpper(name, "/")) {
        if (!joined.empty())
            joined += ',';
        joined += entry;
    }
    return joined;
}
