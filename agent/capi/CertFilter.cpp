#include "CertFilter.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

#include "AgentCodes.h"
#include "CommonUtility.h"
#include "TokenTextFunctions.h"
#include "orvane/OpenSslPtr.h"
#include "orvane/Hex.h"

namespace certfilter {

namespace {

constexpr const char* kGroupMark = "//";
constexpr std::size_t kTimeTextLength = 14;
// UTC+8: the zone of the library's validity texts.
constexpr std::time_t kTaipeiOffset = 8 * 3600;

char upperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upperAscii(std::string text)
{
    for (char& c : text)
        c = upperAscii(c);
    return text;
}

std::string shortNameOf(const ASN1_OBJECT* object)
{
    const int nid = OBJ_obj2nid(object);
    if (nid != NID_undef)
        if (const char* name = OBJ_nid2sn(nid))
            return name;
    char dotted[128] = {};
    OBJ_obj2txt(dotted, sizeof dotted, object, 1);
    return dotted;
}

std::string utf8ValueOf(const ASN1_STRING* value)
{
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0)
        return std::string();
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The test begins with "CN": its value (after "CN=") is part of a CN entry.
bool cnHolds(const std::string& test, const std::vector<std::string>& entries)
{
    const std::string value = decodeEscapes(test.size() > 3 ? test.substr(3) : std::string());
    for (const std::string& entry : entries)
        if (startsWith(entry, "CN") && entry.size() >= 3 && entry.find(value, 3) != std::string::npos)
            return true;
    return false;
}

bool equalsEntry(const std::string& test, const std::vector<std::string>& entries)
{
    for (const std::string& entry : entries)
        if (entry == test)
            return true;
    return false;
}

} // namespace

std::vector<std::string> nameItems(const X509_NAME* name)
{
    std::vector<std::string> items;
    if (!name)
        return items;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        items.push_back(upperAscii(shortNameOf(X509_NAME_ENTRY_get_object(entry)) + "=" +
                                   utf8ValueOf(X509_NAME_ENTRY_get_data(entry))));
    }
    return items;
}

bool itemMatches(const std::string& item, const std::vector<std::string>& subject,
                 const std::vector<std::string>& issuer)
{
    if (item.empty() || (item[0] != 'S' && item[0] != 'I'))
        return true;
    const std::vector<std::string>& entries = item[0] == 'S' ? subject : issuer;
    const std::string test = item.size() > 2 ? item.substr(2) : std::string();
    return startsWith(test, "CN") ? cnHolds(test, entries) : equalsEntry(test, entries);
}

bool checkCertFilter(const X509* cert, const std::vector<std::string>& items)
{
    if (!cert)
        return false;
    const std::vector<std::string> subject = nameItems(X509_get_subject_name(cert));
    const std::vector<std::string> issuer = nameItems(X509_get_issuer_name(cert));
    for (const std::string& item : items)
        if (!itemMatches(item, subject, issuer))
            return false;
    return true;
}

bool filterMatches(const X509* cert, const std::string& filter)
{
    std::size_t mark = filter.find(kGroupMark);
    while (mark != std::string::npos) {
        const std::size_t next = filter.find(kGroupMark, mark + 1);
        if (next == std::string::npos)
            return false;
        // A mark found one character on overlaps the current one ("///"):
        // the group between them is empty.
        const std::size_t begin = mark + 2;
        const std::string group = next > begin ? filter.substr(begin, next - begin) : std::string();
        const std::vector<std::string> items = getFilters(group, ",");
        if (!items.empty() && checkCertFilter(cert, items))
            return true;
        mark = next;
    }
    return false;
}

std::vector<std::string> getFilters(const std::string& text, const std::string& delimiters)
{
    return ::getFilters(text.empty() ? std::nullopt : std::optional<std::string>(text), delimiters);
}

std::string tohex(const std::string& text)
{
    return CommonUtility::hexEncode(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string decodeEscapes(const std::string& text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && upperAscii(text[i + 1]) == 'X') {
            const int high = orvane::hexDigitValue(text[i + 2]);
            const int low = orvane::hexDigitValue(text[i + 3]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 3;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    return bytes;
}

std::string replace_char(const std::string& text, const std::string& what, int value)
{
    return ReplaceAll(text, what, std::to_string(value));
}

std::string myBase64Cert(const std::string& text)
{
    std::string result = text;
    for (const char* removed : {"\n", "-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----", " "})
        result = ReplaceAll(result, removed, "");
    return result;
}

std::string CertFinger(const std::string& base64Cert)
{
    const std::optional<CommonUtility::Bytes> der = CommonUtility::b64Decode(base64Cert);
    if (!der || der->empty())
        return std::string();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(der->data(), der->size(), digest, &length, EVP_sha1(), nullptr) != 1)
        return std::string();
    return CommonUtility::b64Encode(digest, static_cast<int>(length));
}

std::optional<std::time_t> ASN1_getTime(const ASN1_TIME* time)
{
    std::tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return std::nullopt;
    return timegm(&parts);
}

std::string taipeiTimeText(std::time_t moment)
{
    const std::time_t shifted = moment + kTaipeiOffset;
    std::tm parts{};
    gmtime_r(&shifted, &parts);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &parts);
    return text;
}

bool isTimeText(const std::string& text)
{
    if (text.size() != kTimeTextLength)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

int checkValidity(const std::string& notBefore, const std::string& notAfter, const std::string& reference)
{
    if (notBefore > reference)
        return codes::kFilterCertNotYetValid;
    if (notAfter < reference)
        return codes::kFilterCertExpired;
    return 0;
}

std::string fillDateTemplate(const std::string& dateTemplate, std::time_t moment)
{
    std::tm parts{};
    localtime_r(&moment, &parts);
    std::string text = replace_char(dateTemplate, "YYYY", parts.tm_year + 1900);
    text = replace_char(text, "MM", parts.tm_mon + 1);
    text = replace_char(text, "DD", parts.tm_mday);
    text = replace_char(text, "hh", parts.tm_hour);
    text = replace_char(text, "mm", parts.tm_min);
    return replace_char(text, "ss", parts.tm_sec);
}

} // namespace certfilter
