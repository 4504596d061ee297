// The certificate filter of the signer choice, the validity check and the
// small text helpers, on certificates built in memory.
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <string>
#include <utility>
#include <vector>

#include "CertFilter.h"
#include "PfxMethodTable.h"
#include "orvane/OpenSslPtr.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;
using Cert = orvane::OsslPtr<X509, X509_free>;

// Appends the entries in order, each as a component of its own (position -1, set 0). The length -1
// makes OpenSSL measure the value up to its terminating NUL. The names passed in belong to the
// certificate, so adding to them changes it in place.
void addEntries(X509_NAME* name, const Entries& entries)
{
    for (const auto& [field, value] : entries)
        ASSERT_EQ(X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                             reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0),
                  1);
}

// A certificate with only a subject and an issuer: the filter reads nothing else.
Cert certWith(const Entries& subject, const Entries& issuer)
{
    Cert cert(X509_new());
    addEntries(X509_get_subject_name(cert.get()), subject);
    addEntries(X509_get_issuer_name(cert.get()), issuer);
    return cert;
}

// The CN holds "Root" in mixed case and the O is longer than "ROOT", so the issuer rows can tell a
// substring match that ignores case from a match of the whole value.
const Entries kTestRoot = {{"C", "TW"}, {"O", "ROOT CA"}, {"CN", "Test Root CA 2"}};

struct FilterCase {
    const char* what;
    std::string filter;
    Entries subject;
    Entries issuer;
    bool matches;
};

TEST(CertFilterTest, FiltersMatchTheSubjectAndIssuerEntries)
{
    const Entries tw = {{"C", "TW"}, {"O", "Bank"}, {"CN", "Name"}};
    // Groups between "//" marks are alternatives, and the comma-separated items inside one must
    // all hold. With "//S_O=A,S_OU=B//S_O=C//" and O=C the first group fails and the second
    // matches. An item of an unknown kind is skipped without failing its group, but an empty group
    // matches nothing. In the slash row, a subject flattened to "/C=TW/CN=x/O=Bank" would show an
    // O that the certificate does not have.
    const std::vector<FilterCase> cases = {
        {"country", "//S_C=TW//", tw, kTestRoot, true},
        {"any case in the filter", "//s_c=tw//", tw, kTestRoot, true},
        {"another country", "//S_C=TW//", {{"C", "JP"}, {"CN", "Name"}}, kTestRoot, false},
        {"second group", "//S_O=A,S_OU=B//S_O=C//", {{"O", "C"}}, kTestRoot, true},
        {"first group needs all its items", "//S_O=A,S_OU=B//", {{"O", "A"}}, kTestRoot, false},
        {"issuer CN by substring", "//I_CN=ROOT//", tw, kTestRoot, true},
        {"issuer O exactly", "//I_O=ROOT//", tw, kTestRoot, false},
        {"UTF-8 value", "//S_O=臺灣銀行//", {{"O", "臺灣銀行"}}, kTestRoot, true},
        {"escaped issuer CN", "//I_CN=\\XE5\\X8F\\XB0//", tw, {{"CN", "台灣根憑證"}}, true},
        {"escaped issuer CN absent", "//I_CN=\\XE5\\X8F\\XB0//", tw, kTestRoot, false},
        {"item of another kind ignored", "//X_C=TW//", {{"C", "JP"}}, kTestRoot, true},
        {"text outside the marks ignored", "S_C=JP//S_C=TW//S_C=JP", tw, kTestRoot, true},
        {"empty filter", "", tw, kTestRoot, false},
        {"a single mark", "//", tw, kTestRoot, false},
        {"empty groups", "//////", tw, kTestRoot, false},
        {"a value holding a slash is one entry", "//S_O=BANK//", {{"C", "TW"}, {"CN", "x/O=Bank"}}, kTestRoot, false},
    };
    for (const FilterCase& c : cases) {
        const Cert cert = certWith(c.subject, c.issuer);
        EXPECT_EQ(certfilter::filterMatches(cert.get(), c.filter), c.matches) << c.what;
    }
    // The same filter accepts a certificate in the table above, so the refusal here is due to the
    // null pointer.
    EXPECT_FALSE(certfilter::filterMatches(nullptr, "//X_C=TW//"));
}

TEST(CertFilterTest, ValidityIncludesBothEndsAndDatesAreFourteenDigits)
{
    const std::string from = "20240301000000";
    const std::string to = "20250301235959";
    // A reference before the start gives 5012 and one after the end 5011; the exact first and last
    // seconds are still valid.
    const std::vector<std::pair<std::string, int>> cases = {
        {"20240101120000", 5012}, {"20240301000000", 0}, {"20250301235959", 0},
        {"20250302000000", 5011}, {"20241231120000", 0},
    };
    for (const auto& [reference, code] : cases)
        EXPECT_EQ(certfilter::checkValidity(from, to, reference), code) << reference;

    EXPECT_TRUE(certfilter::isTimeText("20240101120000"));
    // The bad texts are too short, of the right length but ending in a letter, one digit too long,
    // and empty.
    for (const char* bad : {"2024010112", "2024010112000A", "202401011200000", ""})
        EXPECT_FALSE(certfilter::isTimeText(bad)) << bad;

    // 2024-01-01 04:00:00 UTC is noon in UTC+8.
    EXPECT_EQ(certfilter::taipeiTimeText(1704081600), "20240101120000");
}

TEST(CertFilterTest, TextHelpers)
{
    EXPECT_EQ(certfilter::tohex("台"), "E58FB0");
    // Only \X with two hex digits after it is decoded; "\X4 " and "\XZZ" stay as written.
    EXPECT_EQ(certfilter::decodeEscapes("O=\\XE5\\X8F\\XB0 \\X4 \\XZZ"), "O=台 \\X4 \\XZZ");
    // The number goes in without padding, so 7 replaces "MM" as one digit.
    EXPECT_EQ(certfilter::replace_char("YYYY/MM", "MM", 7), "YYYY/7");
    EXPECT_EQ(certfilter::myBase64Cert("-----BEGIN CERTIFICATE-----\nMII A\r\n-----END CERTIFICATE-----\n"), "MIIA\r");
    // Pieces are upper-cased, and the empty one between the two commas is dropped.
    EXPECT_EQ(certfilter::getFilters("s_c=tw,,S_O=a", ","), (std::vector<std::string>{"S_C=TW", "S_O=A"}));
    EXPECT_EQ(pageFormName("/C=TW/O=Bank/CN=Name"), "C=TW, O=Bank, CN=Name");
    EXPECT_EQ(pageFormName(""), "");
}

} // namespace
