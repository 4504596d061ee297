// Name and serial patterns, and names and general names built from text.
#include "toolkit/QZCryptPattern.h"

#include "toolkit/QZCryptCoder.h"

#include "orvane/OpenSslPtr.h"

#include <openssl/objects.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using ObjectPtr = orvane::OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;
using NamePtr = orvane::OsslPtr<X509_NAME, X509_NAME_free>;
using GeneralNamePtr = orvane::OsslPtr<GENERAL_NAME, GENERAL_NAME_free>;
using GeneralNamesPtr = orvane::OsslPtr<GENERAL_NAMES, GENERAL_NAMES_free>;

// A line of 1024 or more characters is refused, counted before trimming.
constexpr std::size_t kMaxLine = 1024;
// Counted in bytes, so one serial entry may have up to 2048 hexadecimal digits.
constexpr std::size_t kMaxSerial = 1024;

std::string_view trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// The pieces of text between separators. A separator that ends the text
// ends the last piece; it does not start an empty one.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    // The pieces are views into the caller's text, which must outlive them. "a;;b" gives "a", ""
    // and "b"; "a;" gives only "a"; empty text gives no pieces.
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        const std::size_t end = text.find(separator);
        pieces.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return pieces;
}

struct KeyValue {
    std::string key;
    std::string value;
};

// A "key=value" line with white space trimmed; false when the line is too
// long, has no "=" or an empty key.
bool parseLine(std::string_view line, KeyValue& out)
{
    if (line.size() >= kMaxLine)
        return false;
    // Only the first "=" divides the line, so a value may contain more of them: "DirName=CN=x"
    // gives the key "DirName" and the value "CN=x". An empty value is accepted.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return false;
    const std::string_view key = trim(line.substr(0, equals));
    if (key.empty())
        return false;
    out.key.assign(key);
    out.value.assign(trim(line.substr(equals + 1)));
    return true;
}

// The attribute type a key names; "E" and "Email" are the e-mail address,
// and where dnQualifier is set "DN" and "dn" name that type too.
ObjectPtr attributeType(const std::string& key, bool dnQualifier)
{
    if (key == "E" || key == "Email")
        return ObjectPtr(OBJ_nid2obj(NID_pkcs9_emailAddress));
    if (dnQualifier && (key == "DN" || key == "dn"))
        return ObjectPtr(OBJ_nid2obj(NID_dnQualifier));
    // With 0 as the last argument OBJ_txt2obj takes short names, long names and dotted
    // identifiers. Freeing the built-in objects that OBJ_nid2obj returns does nothing, so one
    // owning pointer type fits every branch.
    return ObjectPtr(OBJ_txt2obj(key.c_str(), 0));
}

// Compares the stored bytes as they are, with no case folding or change of encoding: a BMPString
// "A" is stored as 00 41 and does not equal the one-byte "A". The length test comes first so that
// memcmp stays inside the stored data.
bool valueHolds(const ASN1_STRING* stored, const std::string& wanted, bool prefix)
{
    const auto length = static_cast<std::size_t>(ASN1_STRING_length(stored));
    if (prefix ? length < wanted.size() : length != wanted.size())
        return false;
    return std::memcmp(ASN1_STRING_get0_data(stored), wanted.data(), wanted.size()) == 0;
}

bool nameHolds(const X509_NAME* name, const ASN1_OBJECT* type, const std::string& value, bool prefix)
{
    // A name may repeat an attribute type, such as several OU entries. The search resumes after
    // the last index found, and one matching entry is enough.
    for (int at = X509_NAME_get_index_by_OBJ(name, type, -1); at >= 0;
         at = X509_NAME_get_index_by_OBJ(name, type, at)) {
        if (valueHolds(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)), value, prefix))
            return true;
    }
    return false;
}

// Lines are judged in order and the first one that fails decides, so a malformed line after a
// mismatch is not reported. A null or empty pattern has no lines to fail and gives 0, while a
// blank line between others is malformed and gives -1.
int validateName(X509* certificate, const X509_NAME* name, const char* pattern, int flags)
{
    if (pattern == nullptr)
        return 0;
    for (const std::string_view line : split(pattern, '\n')) {
        KeyValue entry;
        if (!parseLine(line, entry))
            return -1;
        if (entry.key == "SN" || entry.key == "SN!") {
            const bool listed = qzxCrypt_ValidateCertSerialNumber(certificate, entry.value.c_str()) == 0;
            // "SN" fails when the serial is not listed (false != true), "SN!" when it is listed
            // (true != false).
            if (listed != (entry.key == "SN"))
                return 1;
            continue;
        }
        const ObjectPtr type = attributeType(entry.key, false);
        if (!type)
            return -1;
        // The prefix flag affects attribute lines only; serial numbers are compared whole.
        if (!nameHolds(name, type.get(), entry.value, (flags & kQzxPrefixMatch) != 0))
            return 1;
    }
    return 0;
}

int hexDigit(char c)
{
    const uint32_t value = HexToInt(c);
    // HexToInt's result counts as a digit only below 16; anything else becomes -1.
    return value < 16 ? static_cast<int>(value) : -1;
}

ASN1_IA5STRING* ia5(const std::string& value)
{
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    if (text != nullptr && ASN1_STRING_set(text, value.data(), static_cast<int>(value.size())) != 1) {
        ASN1_IA5STRING_free(text);
        return nullptr;
    }
    return text;
}

// "a.b.c.d": at most 16 decimal numbers, each giving its low eight bits.
ASN1_OCTET_STRING* ipAddress(const std::string& value)
{
    std::string bytes;
    for (const std::string_view part : split(value, '.')) {
        // Nine digits at most keep the number below 1,000,000,000, which fits an unsigned long of
        // 32 bits.
        if (part.empty() || part.size() > 9 || bytes.size() == 16)
            return nullptr;
        unsigned long number = 0;
        for (const char c : part) {
            if (c < '0' || c > '9')
                return nullptr;
            number = number * 10 + static_cast<unsigned long>(c - '0');
        }
        bytes.push_back(static_cast<char>(number & 0xFF));
    }
    if (bytes.empty())
        return nullptr;
    ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
    if (octets != nullptr && ASN1_OCTET_STRING_set(octets, reinterpret_cast<const unsigned char*>(bytes.data()),
                                                   static_cast<int>(bytes.size())) != 1) {
        ASN1_OCTET_STRING_free(octets);
        return nullptr;
    }
    return octets;
}

// otherName msUPN whose value is a UTF8String.
bool setUpn(GENERAL_NAME* name, const std::string& value)
{
    orvane::OsslPtr<ASN1_UTF8STRING, ASN1_UTF8STRING_free> text(ASN1_UTF8STRING_new());
    orvane::OsslPtr<ASN1_TYPE, ASN1_TYPE_free> any(ASN1_TYPE_new());
    if (!text || !any || ASN1_STRING_set(text.get(), value.data(), static_cast<int>(value.size())) != 1)
        return false;
    // ASN1_TYPE_set takes over the string, hence the release; freeing it here as well would free
    // it twice.
    ASN1_TYPE_set(any.get(), V_ASN1_UTF8STRING, text.release());
    if (GENERAL_NAME_set0_othername(name, OBJ_nid2obj(NID_ms_upn), any.get()) != 1)
        return false;
    // The general name owns the value only once the call above has succeeded, so it is given up
    // after the check and not before.
    any.release();
    return true;
}

// Each branch builds a value of the type its GEN_ constant calls for. An unknown key and a failed
// builder both leave value null and so end in the same null result.
GeneralNamePtr generalName(const KeyValue& item)
{
    GeneralNamePtr name(GENERAL_NAME_new());
    if (!name)
        return nullptr;
    int type = -1;
    void* value = nullptr;
    if (item.key == "URI") {
        type = GEN_URI;
        value = ia5(item.value);
    } else if (item.key == "Email" || item.key == "E") {
        type = GEN_EMAIL;
        value = ia5(item.value);
    } else if (item.key == "DNS") {
        type = GEN_DNS;
        value = ia5(item.value);
    } else if (item.key == "DirName") {
        type = GEN_DIRNAME;
        // The directory name is itself "key=value" lines separated by "\n", which is why the items
        // of the outer list are separated by tabs.
        value = qzxCrypt_GetX509Name(item.value.c_str());
    } else if (item.key == "IP Address") {
        type = GEN_IPADD;
        value = ipAddress(item.value);
    } else if (item.key == "Registered ID") {
        type = GEN_RID;
        value = OBJ_txt2obj(item.value.c_str(), 0);
    } else if (item.key == "msUPN") {
        // setUpn attaches the value itself, so this branch skips the common step below.
        return setUpn(name.get(), item.value) ? std::move(name) : nullptr;
    }
    if (value == nullptr)
        return nullptr;
    // Passes ownership of value to the name; it must not be freed afterwards.
    GENERAL_NAME_set0_value(name.get(), type, value);
    return name;
}

} // namespace

int qzxCrypt_ValidateCertSubject(X509* certificate, const char* pattern, int flags)
{
    return validateName(certificate, X509_get_subject_name(certificate), pattern, flags);
}

int qzxCrypt_ValidateCertIssuer(X509* certificate, const char* pattern, int flags)
{
    return validateName(certificate, X509_get_issuer_name(certificate), pattern, flags);
}

int qzxCrypt_ValidateCertSerialNumber(X509* certificate, const char* serials)
{
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
    const auto serialLength = static_cast<std::size_t>(ASN1_STRING_length(serial));
    for (const std::string_view entry : split(serials != nullptr ? serials : "", ';')) {
        const std::string_view digits = trim(entry);
        if (digits.empty())
            continue;
        unsigned char bytes[kMaxSerial];
        std::size_t length = sizeof bytes;
        if (getHexValue(digits.data(), digits.size(), bytes, &length) != 0)
            continue;
        // Lengths must agree, so leading zero bytes count: "AB" equals a stored AB, but "00AB" is
        // two bytes and does not.
        if (length == serialLength && std::memcmp(bytes, ASN1_STRING_get0_data(serial), length) == 0)
            return 0;
    }
    return 1;
}

// On failure *capacity keeps its old value, though out may already hold the bytes before the bad
// digit. Text with no digits succeeds with 0 bytes.
int getHexValue(const char* text, std::size_t length, unsigned char* out, std::size_t* capacity)
{
    if (text == nullptr || out == nullptr || capacity == nullptr)
        return -1;
    const std::string_view digits = trim(std::string_view(text, length));
    // Rounds up for an odd count: "A1B" needs (3 + 1) / 2 = 2 bytes and gives 0A 1B. Checking this
    // total first bounds every write below.
    const std::size_t needed = (digits.size() + 1) / 2;
    if (needed > *capacity)
        return -1;
    std::size_t at = 0;
    std::size_t written = 0;
    if (digits.size() % 2 == 1) {
        const int single = hexDigit(digits[at++]);
        if (single < 0)
            return -1;
        out[written++] = static_cast<unsigned char>(single);
    }
    // The digits left are even in number here, so at + 1 stays in range.
    for (; at < digits.size(); at += 2) {
        const int high = hexDigit(digits[at]);
        const int low = hexDigit(digits[at + 1]);
        if (high < 0 || low < 0)
            return -1;
        out[written++] = static_cast<unsigned char>(high << 4 | low);
    }
    *capacity = written;
    return 0;
}

X509_NAME* qzxCrypt_GetX509Name(const char* text)
{
    NamePtr name(X509_NAME_new());
    if (!name)
        return nullptr;
    for (const std::string_view line : split(text != nullptr ? text : "", '\n')) {
        KeyValue entry;
        if (!parseLine(line, entry))
            return nullptr;
        const ObjectPtr type = attributeType(entry.key, true);
        if (!type)
            return nullptr;
        // Location -1 with set 0 appends each attribute as a component of its own, so the name
        // keeps the order of the lines. OpenSSL's size limits apply too: a country of three
        // letters makes the whole call return NULL.
        if (X509_NAME_add_entry_by_OBJ(name.get(), type.get(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(entry.value.data()),
                                       static_cast<int>(entry.value.size()), -1, 0) != 1)
            return nullptr;
    }
    return name.release();
}

GENERAL_NAMES* qzxCrypt_GetGeneralName(const char* text)
{
    GeneralNamesPtr names(GENERAL_NAMES_new());
    if (!names)
        return nullptr;
    for (const std::string_view piece : split(text != nullptr ? text : "", '\t')) {
        KeyValue item;
        if (!parseLine(piece, item))
            return nullptr;
        GeneralNamePtr name = generalName(item);
        // A failed push does not take the name, so the smart pointer lets go only after success.
        if (!name || sk_GENERAL_NAME_push(names.get(), name.get()) <= 0)
            return nullptr;
        name.release();
    }
    return names.release();
}
