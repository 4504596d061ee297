// The subject directory attributes of the national PKI's certificates, and
// the table of certificate types.
#include "engine/cert_text.h"

#include "engine/engine_state.h"
#include "export_guard.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Both sizes come from the record itself, so a changed field width or pair count carries through
// to every bound here. The type and value arrays must keep the same width: store takes a reference
// to an array of exactly this size.
constexpr std::size_t kAttributeRoom = sizeof(DIZ_DSA_pair::type);
constexpr std::size_t kPairs = sizeof(DIZ_DSA_st::field) / sizeof(DIZ_DSA_st::field[0]);

// These are whole DER tag bytes. The ones for SEQUENCE and SET already include the constructed
// bit, so the walk can compare them directly with the byte it reads.
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kSet = 0x31;
constexpr unsigned char kObjectIdentifier = 0x06;
constexpr unsigned char kPrintableString = 0x13;
constexpr unsigned char kUtf8String = 0x0c;

const zela::HiCertRow HiCertMap[] = {
    {"2.16.886.1.100.3.1.1", "MOICA", "自然人", "CITIZEN"},
    {"2.16.886.1.100.3.1.7", "HCA", "醫事人員", "MEDICAL_PERSON"},
    {"2.16.886.1.100.3.1.9", "MOICA", "外來人口自然人", "ALIENRESIDENT"},
    {"2.16.886.1.100.3.2.1.1", "GCA", "政府機關", "GOVERNMENT_AGENCY"},
    {"2.16.886.1.100.3.2.1.2", "GCA", "政府單位", "GOVERNMENT_UNIT"},
    {"2.16.886.1.100.3.2.2.1.1", "MOEACA", "公司", "COMPANY"},
    {"2.16.886.1.100.3.2.2.1.3", "MOEACA", "有限合夥", "LIMITED_PARTNERSHIP"},
    {"2.16.886.1.100.3.2.2.2.1", "XCA", "社團法人", "SOCIETY_BASED_CORPORATION"},
    {"2.16.886.1.100.3.2.2.2.2", "XCA", "財團法人", "FOUNDATION_BASED_CORPORATION"},
    {"2.16.886.1.100.3.2.2.3", "XCA", "行政法人", "PUBLIC_CORPORATION"},
    {"2.16.886.1.100.3.2.3.3.1", "MOEACA", "分公司", "SUBSIDIARY_COMPANY"},
    {"2.16.886.1.100.3.2.3.1", "MOEACA", "商業", "PROPRIETOR_SHIP"},
    {"2.16.886.1.100.3.2.3.3.2", "MOEACA", "有限合夥分支機構", "LIMITED_PARTNERSHIP_BRANCH"},
    {"2.16.886.1.100.3.2.3.4", "XCA", "自由職業事務所", "PROFESSIONAL_FIRM"},
    {"2.16.886.1.100.3.2.11", "XCA", "學校", "SCHOOL"},
    {"2.16.886.1.100.3.2.21", "HCA", "醫事機構", "MEDICAL_ORGANIZATION"},
    {"2.16.886.1.100.3.2.49", "XCA", "其他組織或團體", "OTHER_ORGANIZATION"},
    {"2.16.886.1.100.3.3.1", "GCA", "政府機關", "GOVERNMENT_UNIT"},
    {"2.16.886.1.100.3.3.3", "MOEACA", "一站式專屬授權", "USER_FOR_ONESTOP_SERVICE"},
};

// The dotted form of an object identifier's content (X.690 8.19).
std::string oidText(const unsigned char *bytes, std::size_t length)
{
    std::string text;
    std::uint64_t value = 0;
    bool first = true;
    for (std::size_t i = 0; i < length; ++i) {
        // Each byte adds seven bits, high bits first, and a set top bit means more follow. The
        // bytes 86 76 give 6 * 128 + 118 = 886.
        value = value << 7 | (bytes[i] & 0x7f);
        if ((bytes[i] & 0x80) != 0)
            continue; // more bytes of this sub-identifier follow
        if (first) {
            // The first sub-identifier packs two arcs as 40 * arc + second, and only arc 2 may go
            // past 79. A first byte of 60 hex is 96, so the text starts with "2.16".
            const std::uint64_t arc = value < 40 ? 0 : value < 80 ? 1 : 2;
            text = std::to_string(arc) + "." + std::to_string(value - arc * 40);
            first = false;
        } else {
            text += "." + std::to_string(value);
        }
        value = 0;
    }
    // The cut leaves room for the NUL in a record field. Bytes of a last sub-identifier that never
    // ends add nothing to the text.
    return text.substr(0, kAttributeRoom - 1);
}

// The length of the element whose length octets start at pos: its value in
// *length, the number of length octets in *octets. Indefinite and overlong
// forms are refused.
bool readLength(const unsigned char *bytes, std::size_t end, std::size_t pos, std::size_t &length, std::size_t &octets)
{
    // The caller passes the position after a tag, which equals end when the tag was the last byte.
    if (pos >= end)
        return false;
    if ((bytes[pos] & 0x80) == 0) {
        length = bytes[pos];
        octets = 1;
        return true;
    }
    const std::size_t count = bytes[pos] & 0x7f;
    // A count of 0 is the indefinite form. The last test keeps the final length octet inside the
    // input, so a successful read never puts the content start past end.
    if (count == 0 || count > 4 || pos + count >= end)
        return false;
    length = 0;
    for (std::size_t i = 1; i <= count; ++i)
        length = length << 8 | bytes[pos + i];
    // The first octet, which holds the count, is included: 82 01 0A gives length 266 and octets 3.
    octets = count + 1;
    return true;
}

void store(char (&field)[kAttributeRoom], const std::string &text)
{
    zela::copyText(field, sizeof field, text.c_str());
}

// Walks the extension's elements: the identifiers and strings become the
// types and values of the pairs in order, a value being whatever follows a
// SET. An element of another kind counts as an empty text; attributes after
// the third are dropped.
class AttributeWalk {
public:
    explicit AttributeWalk(DIZ_DSA_st &record) : record_(record) {}

    // A malformed or cut-off element ends the walk quietly, and the pairs stored before it stay in
    // the record.
    void run(const unsigned char *bytes, std::size_t end)
    {
        std::size_t pos = 0;
        while (pos < end) {
            const unsigned char tag = bytes[pos];
            std::size_t length = 0;
            std::size_t octets = 0;
            if (!readLength(bytes, end, pos + 1, length, octets))
                return;
            const std::size_t content = pos + 1 + octets;
            if (tag == kSequence || tag == kSet) {
                // The mark survives any SEQUENCE nested inside the SET and is cleared only when
                // take has used it for the next plain element.
                isValue_ = isValue_ || tag == kSet;
                // Only the header is skipped, so the contents are read as a flat run of elements.
                // The container's own length is not compared with what follows.
                pos = content; // step into the constructed element
                continue;
            }
            // Written as a subtraction because content is at most end here, while content + length
            // could wrap on a narrow size_t.
            if (length > end - content)
                return;
            take(elementText(tag, bytes + content, length));
            pos = content + length;
        }
    }

private:
    static std::string elementText(unsigned char tag, const unsigned char *content, std::size_t length)
    {
        if (tag == kObjectIdentifier)
            return oidText(content, length);
        if (tag == kPrintableString || tag == kUtf8String)
            return std::string(reinterpret_cast<const char *>(content), length);
        return {};
    }

    void take(const std::string &text)
    {
        // Beyond the last pair nothing is written, but the walk goes on and pair_ keeps counting.
        if (pair_ < kPairs)
            store(isValue_ ? record_.field[pair_].value : record_.field[pair_].type, text);
        // Only a value completes a pair. Without one, the next identifier overwrites the type in
        // the same slot.
        if (isValue_)
            ++pair_;
        isValue_ = false;
    }

    DIZ_DSA_st &record_;
    std::size_t pair_ = 0;
    bool isValue_ = false;
};

} // namespace

namespace zela {

// The whole identifier must match, so a longer or shorter one finds nothing. The row returned
// belongs to the static table and must not be freed.
const HiCertRow *hiCertRow(const char *oid)
{
    if (oid == nullptr || oid[0] == '\0')
        return nullptr;
    for (const HiCertRow &row : HiCertMap)
        if (std::strcmp(row.oid, oid) == 0)
            return &row;
    return nullptr;
}

} // namespace zela

// The record is not cleared here: fields the walk does not reach keep what they held. A caller
// that reuses a record has to empty it first, as readAttributes does.
extern "C" void parseExtSDA(const unsigned char *bytes, int length, DIZ_DSA_st *record)
{
    zela::engineEntry([&] {
        if (bytes == nullptr || length <= 0 || record == nullptr)
            return;
        AttributeWalk(*record).run(bytes, static_cast<std::size_t>(length));
    });
}

// Expects only the content bytes, without tag and length. Missing input gives an empty text, and a
// long identifier is cut to the width of a record field.
extern "C" char *DERObjectIdentifier(const unsigned char *bytes, int length)
{
    return zela::engineEntry<char *>([&]() -> char * {
        if (bytes == nullptr || length <= 0)
            return zela::newText("");
        return zela::newText(oidText(bytes, static_cast<std::size_t>(length)));
    });
}
