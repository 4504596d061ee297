// Certificate texts: names, dates in UTC+8, serial, public key, common name,
// base64 DER and fingerprint.
#include "engine/cert_text.h"

#include "zela_codes.h"
#include "engine/engine.h"
#include "engine/engine_state.h"

#include "base64.h"
#include "export_guard.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// getTimeFromASN1 adds this to the UTC seconds, so its results are shifted values rather than true
// time_t instants. They must be broken down with gmtime_r, as dateText does; localtime_r would add
// the machine's zone on top.
constexpr std::time_t kUtcPlus8 = 8 * 3600;
constexpr std::size_t kGeneralStringUnit = 4;

// ---- Times ----

// Reads count decimal digits at text[pos]; false when one is not a digit.
bool readDigits(const unsigned char *text, std::size_t pos, std::size_t count, int &value)
{
    // There is no bounds check here: the caller makes sure that pos + count lies within the text.
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Days from 1970-01-01 to the date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, int month, int day)
{
    // Years are counted from March, which puts the leap day at the end of the year. January and
    // February therefore belong to the year before.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const int shiftedMonth = month > 2 ? month - 3 : month + 9;
    // With March as month 0, the division yields the days before each month: 31 for April, 61 for
    // May.
    const std::int64_t dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 years have 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01. For
    // 1970-01-01 itself, era 4 and day 135080 give 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

struct TimeFields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool inRange(const TimeFields &f)
{
    // Hour, minute and second need no lower bound because readDigits yields no negative number.
    // Second 60 admits a leap second.
    return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= 31 && f.hour <= 23 && f.minute <= 59 &&
           f.second <= 60;
}

// The zone part after the seconds: "Z", or "+"/"-" and hhmm (read, not
// applied), and nothing after it.
bool zoneEnds(const unsigned char *text, std::size_t pos, std::size_t length)
{
    if (pos < length && text[pos] == 'Z')
        return pos + 1 == length;
    int offset = 0;
    // The length test has to come before readDigits, which would otherwise read past the end of
    // the text.
    return pos < length && (text[pos] == '+' || text[pos] == '-') && pos + 5 == length &&
           readDigits(text, pos + 1, 4, offset);
}

// Seconds (or 00 when the zone follows the minutes) and any fraction after
// them; pos moves past what was read.
bool readSeconds(const unsigned char *text, std::size_t &pos, std::size_t length, int &second)
{
    second = 0;
    // A zone sign directly after the minutes means that the seconds were left out; pos stays on it
    // for zoneEnds.
    if (pos < length && (text[pos] == 'Z' || text[pos] == '+' || text[pos] == '-'))
        return true;
    if (pos + 2 > length || !readDigits(text, pos, 2, second))
        return false;
    pos += 2;
    if (pos < length && text[pos] == '.') {
        ++pos;
        // Fraction digits are skipped, not rounded into the seconds.
        while (pos < length && text[pos] >= '0' && text[pos] <= '9')
            ++pos;
    }
    return true;
}

// The calendar fields of a UTCTime or GeneralizedTime; false when unreadable.
bool readTimeFields(const ASN1_TIME *time, TimeFields &f)
{
    const unsigned char *text = ASN1_STRING_get0_data(time);
    const std::size_t length = static_cast<std::size_t>(ASN1_STRING_length(time));
    std::size_t pos = 0;
    switch (ASN1_STRING_type(time)) {
    case V_ASN1_UTCTIME:
        // The shortest form is YYMMDDhhmmZ with 11 characters, the longest YYMMDDhhmmss+hhmm with
        // 17.
        if (length < 11 || length > 17 || !readDigits(text, 0, 2, f.year))
            return false;
        // Two-digit years follow the X.509 rule: 49 becomes 2049 and 50 becomes 1950.
        f.year += f.year < 50 ? 2000 : 1900;
        pos = 2;
        break;
    case V_ASN1_GENERALIZEDTIME:
        if (length < 13 || !readDigits(text, 0, 4, f.year))
            return false;
        pos = 4;
        break;
    default: return false;
    }
    // The four fields end at offset 10 or 12, which the minimum lengths of 11 and 13 above cover.
    if (!readDigits(text, pos, 2, f.month) || !readDigits(text, pos + 2, 2, f.day) ||
        !readDigits(text, pos + 4, 2, f.hour) || !readDigits(text, pos + 6, 2, f.minute))
        return false;
    pos += 8;
    // The order matters: readSeconds moves pos to the zone part that zoneEnds then checks.
    return readSeconds(text, pos, length, f.second) && zoneEnds(text, pos, length) && inRange(f);
}

// ---- Names ----

// A GeneralString whose bytes are zero except every fourth one (a wide
// encoding) keeps only those bytes.
std::string entryValue(const ASN1_STRING *value)
{
    const unsigned char *data = ASN1_STRING_get0_data(value);
    const std::size_t length = static_cast<std::size_t>(ASN1_STRING_length(value));
    std::string text(reinterpret_cast<const char *>(data), length);
    if (ASN1_STRING_type(value) != V_ASN1_GENERALSTRING || length % kGeneralStringUnit != 0)
        return text;
    std::string narrow;
    for (std::size_t i = 0; i < length; ++i) {
        // The character sits in the last byte of each group: 00 00 00 41 00 00 00 42 becomes "AB".
        // A non-zero byte in another place shows that the text is not wide, and it is returned
        // unchanged.
        const bool kept = i % kGeneralStringUnit == kGeneralStringUnit - 1;
        if (kept)
            narrow += text[i];
        else if (data[i] != 0)
            return text;
    }
    return narrow;
}

// OpenSSL's short name of the attribute, or its dotted identifier.
std::string attributeName(const ASN1_OBJECT *object)
{
    const int nid = OBJ_obj2nid(object);
    const char *shortName = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    if (shortName != nullptr)
        return shortName;
    char dotted[128] = "";
    // The final 1 asks for the numeric form even where OpenSSL knows a name.
    OBJ_obj2txt(dotted, sizeof dotted, object, 1);
    return dotted;
}

// The name text with room bytes for it and its NUL.
std::string nameText(const X509_NAME *name, std::size_t room, zela::NameForm form = zela::NameForm::kCommaJoined)
{
    std::string text;
    if (name == nullptr) {
        text = "NO X509_NAME";
        // The fixed text obeys the room as well, so callers can rely on at most room - 1
        // characters in every case.
        return text.substr(0, room > 0 ? room - 1 : 0);
    }
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY *entry = X509_NAME_get_entry(name, i);
        std::string piece = form == zela::NameForm::kSlashPrefixed ? "/" : i > 0 ? "," : "";
        piece += attributeName(X509_NAME_ENTRY_get_object(entry)) + "=" + entryValue(X509_NAME_ENTRY_get_data(entry));
        // An entry that does not fit ends the text, so no entry is cut in the middle and no later,
        // shorter one is added. With room 14, "C=TW" followed by ",O=Example" needs 4 + 10 + 1 =
        // 15 bytes, and only "C=TW" remains.
        if (text.size() + piece.size() + 1 > room)
            break;
        text += piece;
    }
    return text;
}

// The first commonName of the subject as stored, or empty.
std::string commonNameOf(const X509_NAME *subject)
{
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0)
        return {};
    const ASN1_STRING *value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    const std::size_t length = static_cast<std::size_t>(ASN1_STRING_length(value));
    // One character less than the room, which leaves space for a NUL.
    return std::string(reinterpret_cast<const char *>(ASN1_STRING_get0_data(value)),
                       std::min(length, zela::kCommonNameRoom - 1));
}

// ---- Other fields ----

std::string serialText(const X509 *cert, zela::SerialForm form)
{
    const ASN1_INTEGER *serial = X509_get0_serialNumber(cert);
    const unsigned char *bytes = ASN1_STRING_get0_data(serial);
    const std::size_t length = static_cast<std::size_t>(ASN1_STRING_length(serial));
    // OpenSSL keeps the magnitude without the leading 00 that DER puts before a high first bit.
    // This form puts it back: a serial starting with byte 8F gets "00" in front, one starting with
    // 7F does not.
    const bool signByte = form == zela::SerialForm::kWithSignByte && length > 0 && (bytes[0] & 0x80) != 0;
    return (signByte ? "00" : "") + zela::hexText(bytes, length);
}

// Hexadecimal of the public key's DER in its key-type form.
std::string publicKeyText(X509 *cert)
{
    // The key is borrowed from the certificate and must not be freed here.
    const EVP_PKEY *key = X509_get0_pubkey(cert);
    unsigned char *der = nullptr;
    // With der null, OpenSSL allocates the buffer, hence the OPENSSL_free below. For an RSA key
    // this is the bare modulus and exponent, not the SubjectPublicKeyInfo.
    const int length = key != nullptr ? i2d_PublicKey(key, &der) : -1;
    if (length <= 0)
        return {};
    std::string text = zela::hexText(der, static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return text;
}

// The text must not be null. Any decoder error, including output larger than the fixed room, comes
// back as an empty vector, which is the only failure sign callers get.
std::vector<unsigned char> decodeBase64(const char *text)
{
    std::vector<unsigned char> bytes(zela::kCertDerRoom);
    // Holds the room on entry and the number of decoded bytes afterwards.
    int length = static_cast<int>(bytes.size());
    if (base64_decode(bytes.data(), &length, reinterpret_cast<const unsigned char *>(text),
                      static_cast<int>(std::strlen(text))) != 0)
        length = 0;
    bytes.resize(static_cast<std::size_t>(length));
    return bytes;
}

void emptyAttributes(DIZ_DSA_st *diz)
{
    if (diz != nullptr)
        std::memset(diz, 0, sizeof *diz);
}

void readAttributes(X509 *cert, DIZ_DSA_st *diz)
{
    // Cleared before the extension is looked up, so a certificate without one leaves an empty
    // record and not the attributes of an earlier certificate.
    emptyAttributes(diz);
    const int index = X509_get_ext_by_NID(cert, NID_subject_directory_attributes, -1);
    if (diz == nullptr || index < 0)
        return;
    const ASN1_OCTET_STRING *value = X509_EXTENSION_get_data(X509_get_ext(cert, index));
    parseExtSDA(ASN1_STRING_get0_data(value), ASN1_STRING_length(value), diz);
}

// Hands a text to an out pointer of the exported parsers.
void handOut(char **out, const std::string &text)
{
    // A null out pointer means the caller does not want that field.
    if (out != nullptr)
        *out = zela::newText(text);
}

void handOutFields(const zela::CertFields &f, int *version, char **subject, char **issuer, char **serial,
                   char **notBefore, char **notAfter, char **publicKey, char **commonName)
{
    if (version != nullptr)
        *version = f.version;
    handOut(subject, f.subject);
    handOut(issuer, f.issuer);
    handOut(serial, f.serial);
    handOut(notBefore, f.notBefore);
    handOut(notAfter, f.notAfter);
    handOut(publicKey, f.publicKey);
    handOut(commonName, f.commonName);
}

} // namespace

namespace zela {

namespace {

std::string brokenDownText(const std::tm &broken)
{
    char text[64];
    // struct tm counts years from 1900 and months from 0.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", broken.tm_year + 1900, broken.tm_mon + 1,
                  broken.tm_mday, broken.tm_hour, broken.tm_min, broken.tm_sec);
    return text;
}

// The 14 digits of a certificate time: the shifted value as UTC, or, for a
// time that could not be read (value 0), the epoch in the machine's zone.
std::string validityText(const ASN1_TIME *time)
{
    const std::time_t value = getTimeFromASN1(time);
    // Zero is getTimeFromASN1's failure value. On a machine set to UTC+8 the fallback below prints
    // 19700101080000.
    if (value != 0)
        return zela::dateText(value);
    std::tm broken{};
    if (localtime_r(&value, &broken) == nullptr)
        return {};
    return brokenDownText(broken);
}

} // namespace

// Expects a value already shifted by getTimeFromASN1, and so prints it as UTC without another zone
// change. A value that gmtime_r cannot represent gives an empty text.
std::string dateText(std::time_t value)
{
    std::tm broken{};
    if (gmtime_r(&value, &broken) == nullptr)
        return {};
    return brokenDownText(broken);
}

// The certificate must not be null; both parse functions check it first. diz may be null when the
// attributes are not wanted.
CertFields certFields(X509 *cert, SerialForm serialForm, bool withBase64, DIZ_DSA_st *diz)
{
    readAttributes(cert, diz);
    CertFields f;
    if (withBase64)
        f.base64 = certBase64(cert);
    // OpenSSL's version number is zero-based, so an X.509 v3 certificate gives 2.
    f.version = static_cast<int>(X509_get_version(cert));
    f.issuer = nameText(X509_get_issuer_name(cert), kNameRoom);
    f.subject = nameText(X509_get_subject_name(cert), kNameRoom);
    f.commonName = commonNameOf(X509_get_subject_name(cert));
    f.notBefore = validityText(X509_get0_notBefore(cert));
    f.notAfter = validityText(X509_get0_notAfter(cert));
    f.publicKey = publicKeyText(cert);
    f.serial = serialText(cert, serialForm);
    return f;
}

std::string slashNameText(const X509_NAME *name)
{
    return nameText(name, kNameRoom, NameForm::kSlashPrefixed);
}

std::string certBase64(X509 *cert)
{
    unsigned char *der = nullptr;
    const int length = cert != nullptr ? i2d_X509(cert, &der) : -1;
    if (length <= 0)
        return {};
    std::string text = base64Text(der, static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return text;
}

// The caller owns the result and must free it. Null stands for text that did not decode as well as
// for bytes that are not a certificate.
X509 *certFromBase64(const char *text)
{
    const std::vector<unsigned char> der = decodeBase64(text);
    // d2i_X509 advances the pointer it is given, so it gets a separate one.
    const unsigned char *p = der.data();
    return der.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

// Hashes the decoded bytes as they are, without parsing them as a certificate. The result is the
// base64 of a 20-byte SHA-1 digest, 28 characters, and out changes only on success.
int fingerprint(const char *base64Cert, std::string &out)
{
    startOperation();
    if (base64Cert == nullptr)
        return fail(kCertInputError, "input base64X509 data error!!");
    const std::vector<unsigned char> der = decodeBase64(base64Cert);
    unsigned char digest[SHA_DIGEST_LENGTH];
    const int code = SHA1Digest(der.data(), static_cast<int>(der.size()), digest);
    if (code == 0)
        out = base64Text(digest, sizeof digest);
    return code;
}

} // namespace zela

namespace zela {

int parseCertObject(X509 *cert, CertFields &out, DIZ_DSA_st *diz)
{
    startOperation();
    if (cert == nullptr)
        return fail(kCertInputError, "input base64X509 data error!!");
    // This path writes the serial with its sign byte and fills the base64 text; parseCertText does
    // neither. A certificate whose serial has a high first bit therefore gets two different serial
    // texts, and they must not be compared across the two paths.
    out = certFields(cert, SerialForm::kWithSignByte, true, diz);
    return 0;
}

int parseCertText(const char *base64Cert, CertFields &out, DIZ_DSA_st *diz)
{
    startOperation();
    if (base64Cert == nullptr)
        return fail(kCertInputError, "input base64X509 data error!!");
    const X509Ptr cert(certFromBase64(base64Cert));
    if (!cert)
        return fail(kCertInputError, "openssl d2i_X509 error!!");
    // Reached only with a parsed certificate, so on an earlier error both out and diz keep their
    // contents.
    out = certFields(cert.get(), SerialForm::kMagnitude, false, diz);
    return 0;
}

} // namespace zela

extern "C" int parserX509(X509 *cert, char **base64Der, int *version, char **subject, char **issuer, char **serial,
                          char **notBefore, char **notAfter, char **publicKey, char **commonName, DIZ_DSA_st *diz)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::CertFields f;
        const int code = zela::parseCertObject(cert, f, diz);
        // Returns before any handOut, so on failure the caller's pointers are left as they were.
        if (code != 0)
            return code;
        handOut(base64Der, f.base64);
        handOutFields(f, version, subject, issuer, serial, notBefore, notAfter, publicKey, commonName);
        return 0;
    });
}

extern "C" int parserX59(const char *base64Cert, int *version, char **subject, char **issuer, char **serial,
                         char **notBefore, char **notAfter, char **publicKey, char **commonName, DIZ_DSA_st *diz)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::CertFields f;
        const int code = zela::parseCertText(base64Cert, f, diz);
        if (code != 0)
            return code;
        handOutFields(f, version, subject, issuer, serial, notBefore, notAfter, publicKey, commonName);
        return 0;
    });
}

extern "C" char *X509_NAME_oneline1(const X509_NAME *name, char *buf, int room)
{
    return zela::engineEntry<char *>([&]() -> char * {
        // Without room not even the NUL could be written, so the buffer comes back untouched, and
        // null stays null.
        if (room <= 0)
            return buf;
        const std::string text = nameText(name, static_cast<std::size_t>(room));
        if (buf == nullptr)
            buf = static_cast<char *>(std::malloc(static_cast<std::size_t>(room)));
        if (buf != nullptr) {
            // nameText returns at most room - 1 characters, so the copy and its NUL fit.
            std::memcpy(buf, text.data(), text.size());
            buf[text.size()] = '\0';
        }
        return buf;
    });
}

extern "C" time_t getTimeFromASN1(const ASN1_TIME *time)
{
    return zela::engineEntry<time_t>([&]() -> time_t {
        TimeFields f;
        // A null or unreadable time gives 0, which validityText takes as its failure sign.
        if (time == nullptr || !readTimeFields(time, f))
            return 0;
        const std::int64_t days = daysFromCivil(f.year, f.month, f.day);
        // 2024-01-01 00:00:00Z is 1704067200 and becomes 1704096000, which dateText prints as
        // 20240101080000.
        return static_cast<std::time_t>(days * 86400 + f.hour * 3600 + f.minute * 60 + f.second) + kUtcPlus8;
    });
}

extern "C" void get_tm_obj(struct tm *out, int year, int month, int day, int hour, int minute, int second)
{
    zela::engineEntry([&] {
        if (out == nullptr)
            return;
        *out = std::tm{};
        // Turns calendar numbers into struct tm's offsets without checking ranges. Weekday, day of
        // the year and the daylight flag stay zero.
        out->tm_year = year - 1900;
        out->tm_mon = month - 1;
        out->tm_mday = day;
        out->tm_hour = hour;
        out->tm_min = minute;
        out->tm_sec = second;
    });
}

extern "C" void get_tm_objs(struct tm *out, const char *text)
{
    zela::engineEntry([&] {
        constexpr std::size_t kDigits = 14;
        // strnlen looks at no more than 14 bytes. A shorter text leaves the output untouched, and
        // characters after the fourteenth are ignored.
        if (text == nullptr || strnlen(text, kDigits) < kDigits)
            return;
        const auto *digits = reinterpret_cast<const unsigned char *>(text);
        TimeFields f;
        // The offsets follow the YYYYMMDDhhmmss layout that dateText produces.
        readDigits(digits, 0, 4, f.year);
        readDigits(digits, 4, 2, f.month);
        readDigits(digits, 6, 2, f.day);
        readDigits(digits, 8, 2, f.hour);
        readDigits(digits, 10, 2, f.minute);
        readDigits(digits, 12, 2, f.second);
        get_tm_obj(out, f.year, f.month, f.day, f.hour, f.minute, f.second);
    });
}

extern "C" int CertFinger(const char *base64Cert, char **out)
{
    return zela::engineEntry<int>([&]() -> int {
        std::string text;
        const int code = zela::fingerprint(base64Cert, text);
        if (code == 0)
            handOut(out, text);
        return code;
    });
}
