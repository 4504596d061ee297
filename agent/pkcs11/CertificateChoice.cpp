/*
 * Reduces a one-line subject to the text a page's id is searched in: getFilters cuts and
 * upper-cases the entries, the last CN value is kept, and byte escapes are decoded when asked for.
 */
#include "CertificateChoice.h"

#include <cctype>
#include <vector>

#include "TokenTextFunctions.h"
#include "orvane/Hex.h"

namespace {

// What follows "CN=" in the last entry that starts with "CN".
std::string lastCommonName(const std::vector<std::string>& entries)
{
    std::string commonName;
    for (const std::string& entry : entries) {
        if (entry.compare(0, 2, "CN") == 0)
            commonName = entry.size() > 3 ? entry.substr(3) : std::string();
    }
    return commonName;
}

} // namespace

std::string percentDecode(const std::string& text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" becomes "A", while "%4" and "%G1" give -1
        // and keep their "%".
        const int high = text[i] == '%' && i + 2 < text.size() ? orvane::hexDigitValue(text[i + 1]) : -1;
        const int low = high >= 0 ? orvane::hexDigitValue(text[i + 2]) : -1;
        if (low < 0) {
            decoded += text[i];
            continue;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

std::string commonNameForId(const std::string& subject, bool hicosEscapes)
{
    const bool slashForm = !subject.empty() && subject.front() == '/';
    // Entries are cut before escapes are decoded, so an escaped "/" cannot split a name.
    const std::string commonName = lastCommonName(getFilters(subject, slashForm ? "/" : ","));
    // getFilters upper-cased the escapes' "\x" along with everything else.
    if (hicosEscapes && slashForm)
        return percentDecode(ReplaceAll(commonName, "\\X", "%"));
    return commonName;
}

bool commonNameMatchesId(const std::string& commonName, const std::string& id)
{
    return commonName.find(id) != std::string::npos;
}
