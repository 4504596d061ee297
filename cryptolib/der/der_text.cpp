// Names and validity times from the builders' text forms.
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "der_writer.h"

using namespace zela::der;

namespace {

// One row of the name table. oid is sized for the longest entry, so only its first oidLen bytes
// count, and email marks the value that must be ASCII and is written as an IA5String.
struct NameAttribute {
    std::string_view key;
    std::array<unsigned char, 9> oid;
    std::size_t oidLen;
    bool email;
};

// Written in this order whatever the order of the text.
constexpr std::array<NameAttribute, 7> kNameAttributes{{
    {"C", {0x55, 0x04, 0x06}, 3, false},
    {"ST", {0x55, 0x04, 0x08}, 3, false},
    {"L", {0x55, 0x04, 0x07}, 3, false},
    {"O", {0x55, 0x04, 0x0A}, 3, false},
    {"OU", {0x55, 0x04, 0x0B}, 3, false},
    {"CN", {0x55, 0x04, 0x03}, 3, false},
    {"R", {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01}, 9, true},
}};

bool isPrintableStringChar(unsigned char c)
{
    // strchr also matches the terminating NUL, so c must not be 0; the values checked here are cut
    // from a C string and hold none.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr(" '()+,-./:=?", c) != nullptr;
}

// Well-formed UTF-8: shortest forms only, no surrogates, nothing past
// U+10FFFF.
bool isUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t value = 0;
        std::uint32_t smallest = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, value = lead & 0x1F, smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, value = lead & 0x0F, smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, value = lead & 0x07, smallest = 0x10000;
        } else {
            return false;
        }
        // A sequence takes extra + 1 bytes, so a lead byte 0xE2 (extra = 2) with only two bytes
        // left, itself included, is refused before anything past the end is read.
        if (text.size() - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3F);
        }
        // The smallest value for the length catches overlong forms: 0xC0 0x80 gives 0, below 0x80,
        // and is refused.
        if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// The string type a value is written in, or 0 when it cannot be written.
unsigned char stringTagFor(const NameAttribute &attribute, std::string_view value)
{
    bool printable = true;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (attribute.email && byte > 0x7F)
            return 0;
        printable = printable && isPrintableStringChar(byte);
    }
    if (attribute.email)
        return kIa5String;
    // An empty value ends up here too, as the loop never clears printable.
    if (printable)
        return kPrintableString;
    return isUtf8(value) ? kUtf8String : 0;
}

// Copies the key without spaces and tabs into room, so " C N" gives "CN". The result points into
// room, which must outlive it. Two characters are enough for the longest key in the table; a third
// sets tooLong.
std::string_view withoutBlanks(std::string_view key, std::array<char, 2> &room, bool &tooLong)
{
    std::size_t used = 0;
    tooLong = false;
    for (const char c : key) {
        if (c == ' ' || c == '\t')
            continue;
        if (used == room.size()) {
            tooLong = true;
            return {};
        }
        room[used++] = c;
    }
    return {room.data(), used};
}

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

} // namespace

int x509write_parse_names(Asn1Node *node, const char *text)
{
    if (node == nullptr || text == nullptr)
        return ZELA_DER_BAD_ARGUMENT;
    // An optional tells a key that was not given from one given with nothing after "=", which is
    // still written, as an empty string.
    std::array<std::optional<std::string_view>, kNameAttributes.size()> values;
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        const std::string_view pair = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);

        const std::size_t equals = pair.find('=');
        std::array<char, 2> room{};
        bool tooLong = false;
        // Without an "=" the whole piece counts as the key, so "abc" fails as too long while "ab",
        // or a blank piece between two semicolons, is passed over below.
        const std::string_view key = withoutBlanks(pair.substr(0, equals), room, tooLong);
        if (tooLong)
            return ZELA_DER_NAME_KEY_TOO_LONG;
        if (equals == std::string_view::npos)
            continue;
        for (std::size_t i = 0; i < kNameAttributes.size(); ++i)
            if (kNameAttributes[i].key == key)
                values[i] = pair.substr(equals + 1); // a later pair wins
    }

    // Collected apart from node, so a failure on a later value leaves nothing half written in
    // node.
    ScopedNode rdns;
    for (std::size_t i = 0; i < kNameAttributes.size(); ++i) {
        if (!values[i])
            continue;
        const NameAttribute &attribute = kNameAttributes[i];
        const unsigned char tag = stringTagFor(attribute, *values[i]);
        if (tag == 0)
            return ZELA_DER_NAME_BAD_VALUE;
        if (const int rc = x509write_add_name(rdns.get(), attribute.oid.data(), attribute.oidLen, values[i]->data(),
                                              values[i]->size(), tag))
            return rc;
    }
    // With no values at all this still gives an empty SEQUENCE, 30 00.
    if (const int rc = asn1_append_tag(rdns.get(), kSequence))
        return rc;
    return asn1_append_bytes(node, (*rdns).data, (*rdns).len);
}

int x509write_add_time(Asn1Node *node, const char *text)
{
    if (node == nullptr || text == nullptr)
        return ZELA_DER_BAD_TIME;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // %d takes fields without leading zeros, so 2024-1-5 7:00:00 is read and comes out as
    // 240105070000Z.
    if (std::sscanf(text, "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second) != 6)
        return ZELA_DER_BAD_TIME;
    // The month is checked before daysInMonth is called because it indexes a table there; || stops
    // at the first true test. 2023-02-29 fails here, 2024-02-29 passes.
    if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return ZELA_DER_BAD_TIME;

    // X.509 reads a UTCTime year of 50 to 99 as 1950 to 1999, so only
    // 1950 to 2049 fit its two digits.
    const bool utc = year >= 1950 && year <= 2049;
    // Room for the longest form, 15 characters such as 20500101000000Z, and the NUL; the range
    // checks above keep each field to its width.
    char time[16];
    const int written =
        utc ? std::snprintf(time, sizeof time, "%02d%02d%02d%02d%02d%02dZ", year % 100, month, day, hour, minute,
                            second)
            : std::snprintf(time, sizeof time, "%04d%02d%02d%02d%02d%02dZ", year, month, day, hour, minute, second);
    return asn1_add_obj(reinterpret_cast<const unsigned char *>(time), static_cast<std::size_t>(written),
                        utc ? kUtcTime : kGeneralizedTime, node);
}
