// The certificate filter: groups of "S_" (subject) and "I_" (issuer) items
// matched against a certificate dictionary.
#include <algorithm>
#include <cctype>

#include "RSAUtility.h"
#include "SplitText.h"

namespace {

// Decides whether a certificate, given as a dictionary of texts, meets a filter. The filter is
// split into groups at "//" and a group into items at commas; the groups are alternatives, while
// the items within one must hold together. A flag bit chooses between a partial match, which looks
// for the listed items in the certificate, and a full match, which also requires the certificate's
// own name entries to be listed in the group.
constexpr unsigned long partialFlag = 8;
const std::string groupSeparator = "//";

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// An absent key reads as an empty text, so a lookup does not fail and does not add an entry to the
// dictionary.
std::string field(const RSAUtility::CertInfo& certInfo, const std::string& key)
{
    const auto found = certInfo.find(key);
    return found == certInfo.end() ? std::string() : found->second;
}

// A serial number for comparison: leading spaces and zeros and trailing
// spaces removed, then the first letter upper case and the rest lower case.
// Both sides are normalised in this order, so "00AB12" names "AB12".
std::string normalisedSerial(std::string serial)
{
    // A text of only spaces and zeros has no first character to keep and becomes empty. For
    // "00AB12" the zeros go first and the case change then gives "Ab12".
    const std::size_t first = serial.find_first_not_of(" 0");
    serial.erase(0, first == std::string::npos ? serial.size() : first);
    const std::size_t last = serial.find_last_not_of(' ');
    serial.erase(last == std::string::npos ? 0 : last + 1);
    for (std::size_t i = 0; i < serial.size(); ++i) {
        const auto c = static_cast<unsigned char>(serial[i]);
        serial[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
    }
    return serial;
}

bool beginsWithAny(const std::string& text, std::initializer_list<const char*> prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const char* prefix) { return startsWith(text, prefix); });
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Whether a serial ("S_SN=") or class level ("S_CL=") item matches; other
// items pass here.
bool serialAndLevelMatch(const std::string& item, const RSAUtility::CertInfo& certInfo)
{
    // The 5 is the length of the item prefix, and also of "S_CL=" below. The level is compared as
    // text, without the normalising that serials get.
    if (startsWith(item, "S_SN="))
        return normalisedSerial(item.substr(5)) == normalisedSerial(field(certInfo, "serial"));
    if (startsWith(item, "S_CL="))
        return item.substr(5) == field(certInfo, "classLevel");
    return true;
}

// Every C, O and OU entry of the name text ("C=TW,O=Bank,CN=...") appears as
// an item of the group after the prefix.
bool entriesListed(const std::string& name, const std::string& prefix, const std::vector<std::string>& items)
{
    // For "C=TW,O=Bank,CN=X" and the prefix "S_" the group must hold "S_C=TW" and "S_O=Bank"; the
    // CN entry is passed over. A name without such entries passes.
    for (const std::string& entry : splitText(name, ",")) {
        if (!beginsWithAny(entry, {"C=", "O=", "OU="}))
            continue;
        if (std::find(items.begin(), items.end(), prefix + entry) == items.end())
            return false;
    }
    return true;
}

} // namespace

int RSAUtility::filtCertEx(const std::string& filter, unsigned long dwFlag, unsigned long /*dwKeyUsage*/,
                           const CertInfo& certInfo)
{
    // One separator is removed at each end, so "//S_CN=A//S_CN=B//" splits into two groups without
    // empty ones around them.
    std::string groups = filter;
    if (startsWith(groups, groupSeparator))
        groups.erase(0, groupSeparator.size());
    // The size test must come first, because the unsigned subtraction would wrap round for a
    // shorter text.
    if (groups.size() >= groupSeparator.size() &&
        groups.compare(groups.size() - groupSeparator.size(), groupSeparator.size(), groupSeparator) == 0)
        groups.erase(groups.size() - groupSeparator.size());
    int result = rsa_code::failed;
    for (const std::string& group : splitText(groups, groupSeparator)) {
        result = (dwFlag & partialFlag) != 0 ? certMatchedPartial(group, certInfo) : certMatchedFull(group, certInfo);
        if (result == rsa_code::ok)
            return result;
    }
    // When no group matches, the code returned is that of the last group tried.
    return result;
}

int RSAUtility::certMatchedPartial(const std::string& group, const CertInfo& certInfo)
{
    if (group.empty())
        return rsa_code::failed;
    for (const std::string& item : splitText(group, ",")) {
        if (startsWith(item, "S_")) {
            const std::string entry = item.substr(2);
            // This settles serial and level items; for a name item it gives true, and the branches
            // below replace that with their own result. Other "S_" items therefore do not restrict
            // the match.
            bool matched = serialAndLevelMatch(item, certInfo);
            if (startsWith(entry, "CN="))
                matched = contains(field(certInfo, "cn"), entry.substr(3));
            else if (beginsWithAny(entry, {"C=", "O=", "OU="}))
                matched = contains(field(certInfo, "subject"), entry);
            if (!matched)
                return rsa_code::subjectNotMatched;
        } else if (startsWith(item, "I_")) {
            const std::string entry = item.substr(2);
            if (beginsWithAny(entry, {"C=", "O=", "OU=", "CN="}) && !contains(field(certInfo, "issuer"), entry))
                return rsa_code::issuerNotMatched;
        }
    }
    return rsa_code::ok;
}

int RSAUtility::certMatchedFull(const std::string& group, const CertInfo& certInfo)
{
    const std::vector<std::string> items = splitText(group, ",");
    bool anyIssuerItem = false;
    for (const std::string& item : items) {
        // Issuer entries are compared only when the group names the issuer at all, so a group of
        // subject items alone accepts a certificate from whichever issuer.
        anyIssuerItem = anyIssuerItem || startsWith(item, "I_");
        if (!serialAndLevelMatch(item, certInfo) ||
            (startsWith(item, "S_CN=") && item.substr(5) != field(certInfo, "cn")))
            return rsa_code::subjectNotMatched;
    }
    if (!entriesListed(field(certInfo, "subject"), "S_", items))
        return rsa_code::subjectNotMatched;
    if (anyIssuerItem && !entriesListed(field(certInfo, "issuer"), "I_", items))
        return rsa_code::issuerNotMatched;
    return rsa_code::ok;
}
