// The texts of the certificate dictionary: names, serial, local times, class
// level and key usage.
#include <algorithm>
#include <cctype>
#include <ctime>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "RSAUtility.h"

namespace {

// Turns parts of an X.509 certificate into the plain texts and numbers that describe it. For the
// class level, the first policy's identifier is written as dotted text, and that text decides
// whether the level is read from a user notice or from the identifier's last digit. Missing or
// unreadable input gives an empty string or 0 rather than an error code, so callers cannot tell
// the two apart. Buffers that OpenSSL allocates go to an owning pointer before they are checked,
// so the early returns release them too.
void freeOpenSslText(char* text)
{
    OPENSSL_free(text);
}
void freeOpenSslBytes(unsigned char* bytes)
{
    OPENSSL_free(bytes);
}

// The string as UTF-8 whatever its ASN.1 type; "" when it cannot be read.
std::string utf8Text(const ASN1_STRING* value)
{
    if (value == nullptr)
        return {};
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    const orvane::OsslPtr<unsigned char, freeOpenSslBytes> owner(utf8);
    // A failed conversion gives a negative length, which the cast below would turn into a huge
    // size.
    if (length < 0 || utf8 == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
}

// Reads count decimal digits at text[at]; false when they are not all digits.
bool readNumber(const std::string& text, std::size_t at, std::size_t count, int& value)
{
    if (at + count > text.size())
        return false;
    // A failed read may leave a partial number here, so value counts only after a true result.
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// The dotted numeric form of an object identifier.
std::string dottedOid(const ASN1_OBJECT* oid)
{
    // The first call has no buffer and only returns the length without the terminator. The final 1
    // asks for digits even when OpenSSL knows a name for the identifier.
    const int length = OBJ_obj2txt(nullptr, 0, oid, 1);
    if (length <= 0)
        return {};
    // The second call also writes a terminator, so it gets one byte more; the resize then drops
    // that byte.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    OBJ_obj2txt(text.data(), length + 1, oid, 1);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// The policies whose level comes from a "Restriction" user notice.
bool levelFromNotice(const std::string& policy)
{
    return policy == "2.16.886.3.1.3.1" || policy == "2.16.158.3.1.8.5" || policy == "2.16.158.3.1.3.5" ||
           policy == "2.16.158.1.2.3.4.5.6";
}

bool isBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The value of a text reading "Restriction = value" as a whole, with
// optional white space around each part; none for any other text.
std::optional<std::string> restrictionValue(const std::string& text)
{
    const std::string name = "Restriction";
    std::size_t at = 0;
    while (at < text.size() && isBlank(text[at]))
        ++at;
    // Here at may equal the text size, which compare accepts, so an empty or blank text simply
    // does not match.
    if (text.compare(at, name.size(), name) != 0)
        return std::nullopt;
    at += name.size();
    while (at < text.size() && isBlank(text[at]))
        ++at;
    if (at >= text.size() || text[at] != '=')
        return std::nullopt;
    ++at;
    while (at < text.size() && isBlank(text[at]))
        ++at;
    std::size_t end = text.size();
    while (end > at && isBlank(text[end - 1]))
        --end;
    if (end == at)
        return std::nullopt;
    return text.substr(at, end - at);
}

// The number formed by the leading digits of the value of the first user
// notice reading "Restriction = value"; 0 without one.
int restrictionLevel(const POLICYINFO* policy)
{
    // A policy without qualifiers has a null stack, whose count is -1, so the loop does not run.
    for (int i = 0; i < sk_POLICYQUALINFO_num(policy->qualifiers); ++i) {
        const POLICYQUALINFO* qualifier = sk_POLICYQUALINFO_value(policy->qualifiers, i);
        if (OBJ_obj2nid(qualifier->pqualid) != NID_id_qt_unotice || qualifier->d.usernotice == nullptr)
            continue;
        const std::string text = utf8Text(qualifier->d.usernotice->exptext);
        const std::optional<std::string> value = restrictionValue(text);
        if (!value)
            continue;
        // The leading digits; the level only needs to know when it passes 4.
        int level = 0;
        for (const char c : *value) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                break;
            // The cap keeps a long run of digits from overflowing: 99999 goes 9, 99, 100, 100,
            // 100, and the caller turns a level above 4 into 0.
            level = std::min(level * 10 + (c - '0'), 100);
        }
        return level;
    }
    return 0;
}

} // namespace

std::string RSAUtility::getX509Attr(const X509_NAME* name)
{
    if (name == nullptr)
        return {};
    // With a null buffer OpenSSL allocates the text itself, in the form /C=TW/O=Bank, which
    // becomes C=TW,O=Bank below.
    char* oneLine = X509_NAME_oneline(name, nullptr, 0);
    const orvane::OsslPtr<char, freeOpenSslText> owner(oneLine);
    if (oneLine == nullptr)
        return {};
    std::string text(oneLine);
    if (!text.empty() && text.front() == '/')
        text.erase(0, 1);
    for (char& c : text)
        if (c == '/')
            c = ',';
    return text;
}

std::string RSAUtility::getX509SubjectPart(const X509_NAME* name, int nid)
{
    if (name == nullptr)
        return {};
    // Searching from -1 finds the first entry of this type; later entries of the same type are not
    // read.
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return {};
    return utf8Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

std::string RSAUtility::serialText(const X509* cert)
{
    const orvane::OsslPtr<BIGNUM, BN_free> serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
    if (!serial)
        return {};
    // BN_bn2hex writes two upper case digits for each byte, so the number 10 becomes 0A.
    char* hex = BN_bn2hex(serial.get());
    const orvane::OsslPtr<char, freeOpenSslText> owner(hex);
    return hex == nullptr ? std::string() : std::string(hex);
}

// Reads the digits of either ASN.1 time form as UTC and prints them in the time zone of the
// process. In a zone eight hours ahead of UTC, 240101120000Z becomes 20240101200000.
std::string RSAUtility::getLocalTimeStr(const ASN1_TIME* time)
{
    if (time == nullptr)
        return {};
    const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                           static_cast<std::size_t>(ASN1_STRING_length(time)));
    std::size_t at = 0;
    int year = 0;
    if (ASN1_STRING_type(time) == V_ASN1_UTCTIME) {
        if (!readNumber(text, 0, 2, year))
            return {};
        // Two-digit years 50 to 99 lie in the last century.
        year += year < 50 ? 2000 : 1900;
        at = 2;
    } else if (ASN1_STRING_type(time) == V_ASN1_GENERALIZEDTIME) {
        if (!readNumber(text, 0, 4, year))
            return {};
        at = 4;
    } else {
        return {};
    }
    std::tm utc{};
    int month = 0;
    // The offset is 2 or 4, just past the year, so the same steps from it serve both forms.
    if (year < 1900 || !readNumber(text, at, 2, month) || !readNumber(text, at + 2, 2, utc.tm_mday) ||
        !readNumber(text, at + 4, 2, utc.tm_hour) || !readNumber(text, at + 6, 2, utc.tm_min) ||
        !readNumber(text, at + 8, 2, utc.tm_sec))
        return {};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    // timegm takes the fields as UTC; mktime would take them as local time, and the conversion
    // below would then change nothing.
    const std::time_t seconds = timegm(&utc);
    std::tm local{};
    if (seconds == static_cast<std::time_t>(-1) || localtime_r(&seconds, &local) == nullptr)
        return {};
    char out[32] = {};
    if (std::strftime(out, sizeof out, "%Y%m%d%H%M%S", &local) == 0)
        return {};
    return out;
}

int RSAUtility::getCertClassLevel(X509* cert)
{
    if (cert == nullptr)
        return 0;
    const int index = X509_get_ext_by_NID(cert, NID_certificate_policies, -1);
    if (index < 0)
        return 0;
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(cert, index));
    const unsigned char* in = ASN1_STRING_get0_data(value);
    // The mark lets the errors of a malformed extension be dropped without losing errors queued
    // earlier.
    ERR_set_mark();
    const orvane::OsslPtr<CERTIFICATEPOLICIES, CERTIFICATEPOLICIES_free> policies(
        d2i_CERTIFICATEPOLICIES(nullptr, &in, ASN1_STRING_length(value)));
    ERR_pop_to_mark();
    if (!policies || sk_POLICYINFO_num(policies.get()) < 1)
        return 0;
    const POLICYINFO* first = sk_POLICYINFO_value(policies.get(), 0);
    const std::string policy = dottedOid(first->policyid);
    if (policy.rfind("2.16.158.", 0) != 0 && policy.rfind("2.16.886.", 0) != 0)
        return 0;
    int level = 0;
    // The prefix test above ensures that policy is not empty, so back() is valid in the other
    // branch. There an identifier ending in .3 gives level 3.
    if (levelFromNotice(policy))
        level = restrictionLevel(first);
    else if (std::isdigit(static_cast<unsigned char>(policy.back())))
        level = policy.back() - '0';
    return level >= 0 && level <= 4 ? level : 0;
}

unsigned long RSAUtility::getKeyUsage(X509* cert)
{
    if (cert == nullptr)
        return 0;
    ERR_set_mark();
    const orvane::OsslPtr<ASN1_BIT_STRING, ASN1_BIT_STRING_free> usage(
        static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(cert, NID_key_usage, nullptr, nullptr)));
    ERR_pop_to_mark();
    if (!usage || ASN1_STRING_length(usage.get()) < 1)
        return 0;
    // Bit 0 of the key usage is the highest bit of the first byte, so digitalSignature with
    // keyEncipherment gives 0x80 + 0x20 = 0xA0. The ninth bit, decipherOnly, lies in the second
    // byte and is not returned.
    return ASN1_STRING_get0_data(usage.get())[0];
}
