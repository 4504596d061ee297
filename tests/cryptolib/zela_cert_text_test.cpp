// Certificate texts: times in UTC+8 whatever the machine's zone, name texts,
// the subject directory attributes and their table, and ZELA_ParserCert
// checked against the openssl command line.
#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/certs.h"
#include "support/temp_dir.h"
#include "zela_cert_util.h"
#include "zela_test_util.h"

namespace orvane::test {
namespace {

using Bytes = std::vector<unsigned char>;

// 14 digits of a time value as UTC (the value already carries the shift).
std::string text14(std::time_t value)
{
    // gmtime_r ignores the machine's zone, so the eight hours seen in the text can only come from
    // the value itself.
    std::tm t{};
    gmtime_r(&value, &t);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &t);
    return text;
}

std::time_t timeValue(int type, const std::string &text)
{
    // A plain ASN1_STRING takes any type and any bytes unchecked, which lets the malformed times
    // below reach getTimeFromASN1; the ASN1_TIME setters would refuse them.
    std::unique_ptr<ASN1_STRING, decltype(&ASN1_STRING_free)> time(ASN1_STRING_type_new(type), ASN1_STRING_free);
    ASN1_STRING_set(time.get(), text.data(), static_cast<int>(text.size()));
    return getTimeFromASN1(time.get());
}

TEST(ZelaCertTimeTest, TimesReadAsUtcAndShiftedEightHours)
{
    // A two-digit year from 50 up belongs to the 1900s and a lower one to the 2000s. So
    // 491231235959Z is the last second of 2049, and eight hours more give 07:59:59 on 1 January
    // 2050, while 500101000000Z falls in 1950.
    const struct {
        int type;
        std::string text;
        std::string shown; // empty: unreadable, value 0
    } cases[] = {
        {V_ASN1_UTCTIME, "491231235959Z", "20500101075959"},
        {V_ASN1_UTCTIME, "500101000000Z", "19500101080000"},
        {V_ASN1_GENERALIZEDTIME, "20510101000000Z", "20510101080000"},
        {V_ASN1_UTCTIME, "2001020304Z", "20200102110400"},       // no seconds
        {V_ASN1_UTCTIME, "200102030405+0130", "20200102110405"}, // offset read, not applied
        {V_ASN1_UTCTIME, "2001020304-0500", "20200102110400"},
        {V_ASN1_GENERALIZEDTIME, "20200102030405.123Z", "20200102110405"},
        {V_ASN1_UTCTIME, "20010203Z", ""},          // too short
        {V_ASN1_UTCTIME, "200102030405+01300", ""}, // too long
        {V_ASN1_GENERALIZEDTIME, "2020010203Z", ""},
        {V_ASN1_UTCTIME, "200102030405X", ""},
        {V_ASN1_UTCTIME, "200102030405+01", ""},
        {V_ASN1_UTCTIME, "2001020304056Z", ""},
        {V_ASN1_UTCTIME, "20O102030405Z", ""},
        {V_ASN1_UTCTIME, "201302030405Z", ""}, // month 13
        {V_ASN1_OCTET_STRING, "200102030405Z", ""},
    };
    // A conversion through local time would pass in one zone and fail in another, so the whole
    // table runs in each of them.
    forEachZone([&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.text);
            const std::time_t value = timeValue(c.type, c.text);
            // Zero is the failure value, so an unreadable time cannot be told from the epoch by
            // the value alone.
            if (c.shown.empty())
                EXPECT_EQ(0, value);
            else
                EXPECT_EQ(c.shown, text14(value));
        }
    });
    EXPECT_EQ(0, getTimeFromASN1(nullptr));
}

TEST(ZelaCertTimeTest, CalendarRecords)
{
    std::tm t{};
    get_tm_objs(&t, "20240229235958");
    // std::tm counts years from 1900 and months from zero: 2024 gives 124 and February gives 1.
    // The day counts from one.
    EXPECT_EQ(124, t.tm_year);
    EXPECT_EQ(1, t.tm_mon);
    EXPECT_EQ(29, t.tm_mday);
    EXPECT_EQ(23, t.tm_hour);
    EXPECT_EQ(59, t.tm_min);
    EXPECT_EQ(58, t.tm_sec);
    // The copy is compared as a whole, so a partial write shows even in members not checked above.
    std::tm before = t;
    get_tm_objs(&t, "2024022923"); // too short: untouched
    EXPECT_EQ(0, std::memcmp(&before, &t, sizeof t));
}

// ---- Names ----

using NamePtr = std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)>;

NamePtr makeName(const std::vector<std::pair<std::string, std::string>> &entries)
{
    NamePtr name(X509_NAME_new(), X509_NAME_free);
    // The last two arguments, -1 and 0, append the entry as a relative name of its own, so the
    // stored order is the order of the list. The field may be a short name or a dotted identifier.
    for (const auto &[field, value] : entries)
        X509_NAME_add_entry_by_txt(name.get(), field.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(value.data()),
                                   static_cast<int>(value.size()), -1, 0);
    return name;
}

std::string oneline(const X509_NAME *name, int room = 4096)
{
    // A null buffer makes the function provide the text itself; room still limits its length.
    char *text = X509_NAME_oneline1(name, nullptr, room);
    return takeText(text);
}

TEST(ZelaCertNameTest, EntriesInStoredOrderWithoutEscaping)
{
    EXPECT_EQ("C=TW,O=Example,CN=User One",
              oneline(makeName({{"C", "TW"}, {"O", "Example"}, {"CN", "User One"}}).get()));
    // Commas and plus signs inside a value are printed as they are, so the text cannot be split
    // back into entries reliably.
    EXPECT_EQ("CN=Z,OU=A, B+C,O=中華電信", oneline(makeName({{"CN", "Z"}, {"OU", "A, B+C"}, {"O", "中華電信"}}).get()));
    // An identifier OpenSSL has no name for is shown in dotted form.
    EXPECT_EQ("1.2.3.4=x,emailAddress=a@b", oneline(makeName({{"1.2.3.4", "x"}, {"emailAddress", "a@b"}}).get()));
    EXPECT_EQ("", oneline(makeName({}).get()));
    // A missing name gives a placeholder text, unlike a name without entries, which gives an empty
    // one.
    EXPECT_EQ("NO X509_NAME", oneline(nullptr));
}

TEST(ZelaCertNameTest, TextEndsAfterTheLastEntryThatFits)
{
    const NamePtr name = makeName({{"C", "TW"}, {"O", "Example"}, {"CN", "User One"}});
    // The room includes the closing zero byte. "C=TW" needs 5, and "C=TW,O=Example" has 14
    // characters and needs 15, so a room of 14 falls back to the first entry. Entries are dropped
    // whole, never cut.
    EXPECT_EQ("C=TW", oneline(name.get(), 5));
    EXPECT_EQ("C=TW", oneline(name.get(), 14));
    EXPECT_EQ("C=TW,O=Example", oneline(name.get(), 15));
    EXPECT_EQ("", oneline(name.get(), 4));
    // With no room at all, not even the closing zero is written, and the caller's own buffer is
    // returned.
    char buf[8] = "kept";
    EXPECT_EQ(buf, X509_NAME_oneline1(name.get(), buf, 0));
    EXPECT_STREQ("kept", buf);
}

// ---- Subject directory attributes ----

Bytes tlv(unsigned char tag, const Bytes &content)
{
    Bytes out{tag};
    // A content under 128 bytes has its length in one byte. Longer ones use 0x82 and two bytes,
    // high byte first: 300 becomes 82 01 2C. Contents must stay below 65536 bytes, since higher
    // bits are dropped.
    if (content.size() < 0x80) {
        out.push_back(static_cast<unsigned char>(content.size()));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(content.size() >> 8));
        out.push_back(static_cast<unsigned char>(content.size()));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes oid(const std::string &dotted)
{
    // The 1 accepts only dotted numbers, not names. The bytes are copied into content before the
    // object that owns them is freed.
    ASN1_OBJECT *object = OBJ_txt2obj(dotted.c_str(), 1);
    const Bytes content(OBJ_get0_data(object), OBJ_get0_data(object) + OBJ_length(object));
    ASN1_OBJECT_free(object);
    return tlv(0x06, content);
}

Bytes text(unsigned char tag, const std::string &value)
{
    return tlv(tag, Bytes(value.begin(), value.end()));
}

Bytes attribute(const std::string &type, const Bytes &value)
{
    // An attribute is a SEQUENCE (0x30) of its type and a SET (0x31) of values, here always a
    // single value.
    return tlv(0x30, cat({oid(type), tlv(0x31, value)}));
}

// These two also select the row of the table in the ZELA_ParserCert tests: the first marks the
// attribute as the certificate type, the second is the type for a company.
const std::string kCertType = "2.16.886.1.100.2.1";
const std::string kCompany = "2.16.886.1.100.3.2.2.1.1";

// The usual layout: type of certificate, citizen-ID tail, organisation ID.
Bytes threeAttributes()
{
    return tlv(0x30, cat({attribute(kCertType, oid(kCompany)), attribute("2.16.886.1.100.2.51", text(0x13, "6789")),
                          attribute("2.16.886.1.100.2.101", text(0x0c, "12345678"))}));
}

void expectPairs(const DIZ_DSA_st &d, const std::vector<std::pair<std::string, std::string>> &want)
{
    // All three slots are checked, and those beyond the wanted pairs must be empty, so a stray
    // write into an unused slot fails too.
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto pair = i < want.size() ? want[i] : std::pair<std::string, std::string>();
        EXPECT_EQ(pair.first, d.field[i].type);
        EXPECT_EQ(pair.second, d.field[i].value);
    }
}

TEST(ZelaCertAttributeTest, PairsOfTheExtension)
{
    DIZ_DSA_st d{};
    const Bytes der = threeAttributes();
    parseExtSDA(der.data(), static_cast<int>(der.size()), &d);
    expectPairs(d, {{kCertType, kCompany}, {"2.16.886.1.100.2.51", "6789"}, {"2.16.886.1.100.2.101", "12345678"}});
}

TEST(ZelaCertAttributeTest, UnusualElementsStayWithinTheThreePairs)
{
    const std::string longValue(300, 'v');
    // An attribute whose value is of an unread kind, here a GeneralizedTime (0x18), must still use
    // up its slot, or the next value would land beside the wrong type. The 300-character text is
    // cut to 254. In the broken inputs, 0x7f announces 127 bytes where one follows, and 0x84
    // announces four length bytes where one follows. Pairs read before the break are kept.
    const struct {
        const char *what;
        Bytes der;
        std::vector<std::pair<std::string, std::string>> pairs;
    } cases[] = {
        {"a fourth attribute is dropped",
         tlv(0x30, cat({attribute("1.1", text(0x13, "a")), attribute("1.2", text(0x13, "b")),
                        attribute("1.3", text(0x13, "c")), attribute("1.4", text(0x13, "d"))})),
         {{"1.1", "a"}, {"1.2", "b"}, {"1.3", "c"}}},
        {"a value of another kind is empty and keeps the pairs in step",
         tlv(0x30, cat({attribute("1.1", text(0x18, "19700101000000Z")), attribute("1.2", text(0x13, "b"))})),
         {{"1.1", ""}, {"1.2", "b"}}},
        {"long lengths are stepped over and long texts cut to the room",
         tlv(0x30, attribute("1.1", text(0x0c, longValue))),
         {{"1.1", longValue.substr(0, 254)}}},
        {"a length beyond the end stops the walk",
         cat({tlv(0x30, attribute("1.1", text(0x13, "a"))), Bytes{0x13, 0x7f, 'x'}}),
         {{"1.1", "a"}}},
        {"a cut length stops the walk", Bytes{0x30, 0x84, 0x00}, {}},
        {"an indefinite length stops the walk", Bytes{0x30, 0x80, 0x06, 0x01, 0x2a}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh and zeroed for each case, so that no pair of an earlier case can stand in for one
        // the walk missed.
        DIZ_DSA_st d{};
        parseExtSDA(c.der.data(), static_cast<int>(c.der.size()), &d);
        expectPairs(d, c.pairs);
    }
}

TEST(ZelaCertAttributeTest, DottedIdentifiers)
{
    // The identifiers cover the first arcs 0, 1 and 2. The first two arcs share one number, 40
    // times the first plus the second: 2.999 becomes 1079, which takes two bytes, 88 37, so a
    // decoder that reads just one byte for them fails.
    for (const std::string &dotted : {kCompany, std::string("1.2.840.113549.1.1.11"), std::string("0.9.2342"),
                                      std::string("2.999.3"), std::string("2.5.29.9")}) {
        // The +2 steps over the tag and a one-byte length, which holds as long as the identifier's
        // content is shorter than 128 bytes.
        const Bytes encoded = oid(dotted);
        EXPECT_EQ(dotted, takeText(DERObjectIdentifier(encoded.data() + 2, static_cast<int>(encoded.size() - 2))));
    }
}

// ---- ZELA_ParserCert ----

X509Ptr certWithAttributes(const Bytes &attributes)
{
    return buildCert([&](X509 *cert) {
        ASN1_OCTET_STRING *value = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(value, attributes.data(), static_cast<int>(attributes.size()));
        // OpenSSL copies the value into the extension and the extension into the certificate, so
        // both local objects are still owned here and freed below. The 0 marks the extension as
        // not critical.
        X509_EXTENSION *ext = X509_EXTENSION_create_by_NID(nullptr, NID_subject_directory_attributes, 0, value);
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
        ASN1_OCTET_STRING_free(value);
    });
}

class ZelaParserCertTest : public ZelaTest {
protected:
    void SetUp() override { ZELA_SetTokenType(2, ""); }
};

TEST_F(ZelaParserCertTest, FieldsAgreeWithOpenssl)
{
    TempDir dir;
    const X509Ptr cert = buildCert([](X509 *c) {
        // A serial whose first byte has the high bit set; a validity that
        // crosses a date in UTC+8.
        const unsigned char serial[] = {0x80, 0x01, 0xfe};
        BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
        BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
        BN_free(bn);
        // 20:00 UTC on 31 December 2020 is 04:00 on 1 January 2021 in UTC+8, so day, month and
        // year all change with the shift.
        ASN1_TIME_set_string(X509_getm_notBefore(c), "201231200000Z");
        ASN1_TIME_set_string(X509_getm_notAfter(c), "20510101000000Z");
        // This is the certificate's own name and not a copy, so the edits below change the
        // certificate directly.
        X509_NAME *name = X509_get_subject_name(c);
        // Removes the entry buildCert put there. A deleted entry passes to the caller, hence the
        // free.
        X509_NAME_ENTRY_free(X509_NAME_delete_entry(name, 0));
        X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("TW"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("User One"), -1,
                                   -1, 0);
        // Comes after the subject is finished because the name is copied: entries added later
        // would be missing from the issuer.
        X509_set_issuer_name(c, name);
    });
    const std::string pem = dir.file("cert.pem");
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(pem.c_str(), "w"), BIO_free);
    PEM_write_bio_X509(out.get(), cert.get());
    // Closes the file, which writes out what is still buffered; openssl reads it by path in the
    // next step.
    out.reset();
    const OpensslTexts want = opensslTexts(pem);
    const std::string b64 = derBase64(cert.get());

    forEachZone([&] {
        ASSERT_EQ(0, ZELA_ParserCert(b64.c_str()));
        EXPECT_EQ(0, ZELA_GetErrorCode());
        EXPECT_EQ(want.subject, ZELA_GetVerifiedCertSubject());
        EXPECT_EQ(want.issuer, ZELA_GetVerifiedCertIssuer());
        EXPECT_EQ(want.serial, ZELA_GetVerifiedCertSerial());
        // Pins the expected value itself, so that the helper and the library cannot agree on the
        // same wrong time.
        EXPECT_EQ("20210101040000", want.notBefore);
        EXPECT_EQ(want.notBefore, ZELA_GetVerifiedCertNotBefore());
        EXPECT_EQ(want.notAfter, ZELA_GetVerifiedCertNotAfter());
        EXPECT_EQ(b64, ZELA_GetVerifiedCertB64());
    });
    EXPECT_EQ("8001FE", want.serial);

    // The token form of the serial carries the sign byte DER puts before it.
    char *serial = nullptr;
    char *cn = nullptr;
    char *der = nullptr;
    ASSERT_EQ(
        0, parserX509(cert.get(), &der, nullptr, nullptr, nullptr, &serial, nullptr, nullptr, nullptr, &cn, nullptr));
    EXPECT_EQ("008001FE", takeText(serial));
    EXPECT_EQ("User One", takeText(cn));
    EXPECT_EQ(b64, takeText(der));

    char *finger = nullptr;
    ASSERT_EQ(0, CertFinger(b64.c_str(), &finger));
    const std::string fingerText = takeText(finger);
    EXPECT_EQ(want.fingerprint, fingerText);
    // A SHA-1 fingerprint has 20 bytes, six groups of three and two left over. Base64 makes that
    // seven groups of four characters, 28 in all, with one padding sign at the end.
    EXPECT_EQ(28U, fingerText.size());
    EXPECT_EQ('=', fingerText.back());
}

// A validity time that cannot be read shows the epoch as the machine's own
// zone writes it, not in UTC+8 and not in UTC.
TEST_F(ZelaParserCertTest, UnreadableTimeShowsTheEpochInTheMachinesZone)
{
    const X509Ptr cert = buildCert([](X509 *c) {
        ASN1_STRING_set(X509_getm_notAfter(c), "20010203Z", -1); // a UTCTime too short to read
    });
    const std::string b64 = derBase64(cert.get());
    const struct {
        const char *zone;
        const char *notAfter;
    } cases[] = {
        {"UTC", "19700101000000"},
        {"Asia/Taipei", "19700101080000"},
        {"America/New_York", "19691231190000"},
    };
    // The unreadable time has the value 0 without the eight-hour shift, and is then written in
    // local time. New York, five hours behind UTC, therefore shows 19:00 on 31 December 1969.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zone);
        ScopedEnv tz("TZ", c.zone);
        // The C library works from zone data it has already read, so it is told to look at the
        // changed TZ before the certificate is parsed.
        tzset();
        ASSERT_EQ(0, ZELA_ParserCert(b64.c_str()));
        EXPECT_STREQ(c.notAfter, ZELA_GetVerifiedCertNotAfter());
    }
    // Called once more after the last zone has gone out of scope, so that later tests do not run
    // with New York's rules.
    tzset();
}

TEST_F(ZelaParserCertTest, AttributesAndTheirTableRow)
{
    const X509Ptr company = certWithAttributes(threeAttributes());
    ASSERT_EQ(0, ZELA_ParserCert(derBase64(company.get()).c_str()));
    // The three pairs come back twice: raw as the numbered fields, and again by meaning. The value
    // of the first pair is the certificate type and looks up the table row with the CA and subject
    // type names; the second is the citizen-ID tail and the third the organisation ID.
    EXPECT_EQ(kCertType, ZELA_GetCHTSDAField1Type());
    EXPECT_EQ(kCompany, ZELA_GetCHTSDAField1Value());
    EXPECT_STREQ("2.16.886.1.100.2.51", ZELA_GetCHTSDAField2Type());
    EXPECT_STREQ("6789", ZELA_GetCHTSDAField2Value());
    EXPECT_STREQ("2.16.886.1.100.2.101", ZELA_GetCHTSDAField3Type());
    EXPECT_STREQ("12345678", ZELA_GetCHTSDAField3Value());
    EXPECT_EQ(kCompany, ZELA_GetHiCertType());
    EXPECT_STREQ("6789", ZELA_GetHiCertTailCitizenID());
    EXPECT_STREQ("6789", ZELA_GetCardPriSec());
    EXPECT_STREQ("12345678", ZELA_GetHiCertUniformOrganizationID());
    EXPECT_STREQ("MOEACA", ZELA_GetHiCertCaName());
    EXPECT_STREQ("公司", ZELA_GetHiCertSubjectTypeDiz());
    EXPECT_STREQ("COMPANY", ZELA_GetHiCertSubjectTypeEng());

    // The two rows that share a subject type text are told apart by type.
    const X509Ptr unit = certWithAttributes(tlv(0x30, attribute(kCertType, oid("2.16.886.1.100.3.3.1"))));
    ASSERT_EQ(0, ZELA_ParserCert(derBase64(unit.get()).c_str()));
    EXPECT_STREQ("GCA", ZELA_GetHiCertCaName());
    EXPECT_STREQ("GOVERNMENT_UNIT", ZELA_GetHiCertSubjectTypeEng());
    // This certificate has one attribute only, so the second field must have been cleared of what
    // the company certificate left there.
    EXPECT_STREQ("", ZELA_GetCHTSDAField2Type());

    // A certificate without the extension empties every attribute text.
    const X509Ptr plain = buildCert([](X509 *) {});
    // Parsed right after a certificate that filled the table texts, so an empty result shows
    // clearing and not just an untouched start.
    ASSERT_EQ(0, ZELA_ParserCert(derBase64(plain.get()).c_str()));
    for (const char *text : {ZELA_GetCHTSDAField1Type(), ZELA_GetCHTSDAField1Value(), ZELA_GetCHTSDAField2Type(),
                             ZELA_GetCHTSDAField2Value(), ZELA_GetCHTSDAField3Type(), ZELA_GetCHTSDAField3Value(),
                             ZELA_GetHiCertCaName(), ZELA_GetHiCertSubjectTypeDiz(), ZELA_GetHiCertSubjectTypeEng()})
        EXPECT_STREQ("", text);
}

TEST_F(ZelaParserCertTest, RefusedTextsKeepThePreviousFields)
{
    const X509Ptr cert = buildCert([](X509 *) {});
    const std::string b64 = derBase64(cert.get());
    ASSERT_EQ(0, ZELA_ParserCert(b64.c_str()));
    // Text that is not base64 and base64 that holds no certificate give the same message; only the
    // null input has its own. All three share the code 0x9010.
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {nullptr, "input base64X509 data error!!"},
        {"not base64!", "openssl d2i_X509 error!!"},
        {"AAAA", "openssl d2i_X509 error!!"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(0x9010, ZELA_ParserCert(c.text));
        EXPECT_EQ(0x9010, ZELA_GetErrorCode());
        EXPECT_STREQ(c.message, ZELA_GetErrorMsg());
        // The fields still describe the certificate parsed before the loop, so a caller has to
        // check the return code before reading them.
        EXPECT_STREQ("CN=Built", ZELA_GetVerifiedCertSubject());
        EXPECT_EQ(b64, ZELA_GetVerifiedCertB64());
    }
    char *finger = nullptr;
    EXPECT_EQ(0x9010, CertFinger(nullptr, &finger));
    EXPECT_STREQ("input base64X509 data error!!", getErrMsg());
    // On failure the output pointer stays null, so there is nothing for the caller to release.
    EXPECT_EQ(nullptr, finger);
}

} // namespace
} // namespace orvane::test
