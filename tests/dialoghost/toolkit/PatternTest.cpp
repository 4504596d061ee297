/*
 * Checks the text forms by which the toolkit matches and builds certificate names, from subject
 * and issuer patterns to general names. The matcher tests put an in-memory certificate before a
 * pattern and compare return codes: 0 for a match, 1 for no match, -1 for a pattern that cannot be
 * read. The name builder is held against the DER that the openssl command line writes for the same
 * attributes. General names are checked by their position in the result, so the order of the text
 * counts too.
 */
#include "ToolkitTestSupport.h"

#include "support/temp_dir.h"
#include "toolkit/QZCryptPattern.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using orvane::test::opensslSays;

// An unsigned certificate carrying only a subject, an issuer and a serial:
// all the matcher looks at.
X509* makeCert(const std::vector<std::pair<std::string, std::string>>& subject, const std::string& serialHex,
               const std::string& issuerCn = "Issuer")
{
    // The caller owns the result and releases it with X509_free.
    X509* cert = X509_new();
    // This points into the certificate, so adding entries changes the certificate itself and the
    // name must not be freed here.
    X509_NAME* name = X509_get_subject_name(cert);
    // Location -1 with set 0 appends each entry as an RDN of its own, so a repeated key such as OU
    // keeps both values in the given order.
    for (const auto& [key, value] : subject)
        X509_NAME_add_entry_by_txt(name, key.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(X509_get_issuer_name(cert), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(issuerCn.c_str()), -1, -1, 0);
    // BN_hex2bn allocates the number because the pointer starts as null; the conversion below then
    // writes into the certificate's own serial, so only the number needs freeing.
    BIGNUM* bn = nullptr;
    BN_hex2bn(&bn, serialHex.c_str());
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    return cert;
}

// One row of the table: cn and serial shape the certificate, pattern and flags go to the matcher,
// and expected is its return code.
struct PatternCase {
    const char* pattern;
    int flags;
    const char* cn;
    const char* serial;
    int expected;
};

TEST(ToolkitPattern, SubjectPatternsAndSerialLists)
{
    // The text is 1033 characters long. It has to outlive the table, whose last row keeps just the
    // pointer from c_str.
    const std::string tooLong = "CN=" + std::string(1030, 'x');
    // Newlines join conditions that must all hold: "OU=A\nOU=B" matches since any OU entry may
    // satisfy a line, while "OU=A\nOU=C" gives 1. A bad line spoils a good one, so
    // "CN=Alice\nXYZ=1" gives -1. Bad hex in a serial list is milder: "SN=0G1B" merely fails to
    // match.
    const PatternCase cases[] = {
        {"CN=Alice", 0, "Alice", "01", 0},
        {"CN=Alice", 0, "Alicia", "01", 1},
        {"CN=Ali", kQzxPrefixMatch, "Alice", "01", 0},
        {"CN=Ali", kQzxPrefixMatch, "Alicia", "01", 0},
        {"CN=Alice", kQzxPrefixMatch, "Ali", "01", 1}, // a shorter value does not begin with it
        {"CN=Ali", 0, "Alice", "01", 1},
        {"  CN  =  Alice  ", 0, "Alice", "01", 0},
        {"commonName=Alice", 0, "Alice", "01", 0},
        {"2.5.4.3=Alice", 0, "Alice", "01", 0},
        {"E=a@b.example", 0, "Alice", "01", 0},
        {"Email=a@b.example", 0, "Alice", "01", 0},
        {"", 0, "Alice", "01", 0},
        {"CN=Alice\n", 0, "Alice", "01", 0},
        {"CN Alice", 0, "Alice", "01", -1},
        {"XYZ=1", 0, "Alice", "01", -1},
        {"=Alice", 0, "Alice", "01", -1},
        {"CN=Alice\nXYZ=1", 0, "Alice", "01", -1},
        {"SN=0A1B;FF", 0, "Alice", "0A1B", 0},
        {"SN=0A1B;FF", 0, "Alice", "FF", 0},
        {"SN = 0a1b ; ff ", 0, "Alice", "FF", 0},
        {"SN=0A1B;FF", 0, "Alice", "FE", 1},
        {"SN!=FF", 0, "Alice", "FF", 1},
        {"SN!=FF", 0, "Alice", "FE", 0},
        {"SN=A1B", 0, "Alice", "0A1B", 0},
        {"SN=0G1B", 0, "Alice", "0A1B", 1},
        {"SN=;", 0, "Alice", "0A1B", 1},
        {"OU=A\nOU=B", 0, "Alice", "01", 0},
        {"OU=A\nOU=C", 0, "Alice", "01", 1},
        {"CN=Alice\nSN=01", 0, "Alice", "01", 0},
        {tooLong.c_str(), 0, "Alice", "01", -1},
    };
    for (const PatternCase& c : cases) {
        // The two OU entries and the e-mail address are the same for all rows; the OU, E and Email
        // patterns rely on them.
        X509* cert = makeCert({{"CN", c.cn}, {"OU", "A"}, {"OU", "B"}, {"emailAddress", "a@b.example"}}, c.serial);
        EXPECT_EQ(qzxCrypt_ValidateCertSubject(cert, c.pattern, c.flags), c.expected)
            << "pattern '" << c.pattern << "' cn " << c.cn << " serial " << c.serial;
        X509_free(cert);
    }
}

TEST(ToolkitPattern, IssuerFormLooksAtTheIssuerAndValuesCompareAsStored)
{
    X509* cert = makeCert({{"CN", "Subject"}}, "01", "The Issuer");
    // The same pattern gives 0 against the issuer here and 1 against the subject two lines on, so
    // neither form falls back to the other name.
    EXPECT_EQ(qzxCrypt_ValidateCertIssuer(cert, "CN=The Issuer", 0), 0);
    EXPECT_EQ(qzxCrypt_ValidateCertIssuer(cert, "CN=Subject", 0), 1);
    EXPECT_EQ(qzxCrypt_ValidateCertSubject(cert, "CN=The Issuer", 0), 1);
    X509_free(cert);

    // A BMPString attribute holds UTF-16 bytes and never equals an ASCII value.
    X509* bmp = X509_new();
    const unsigned char utf16[] = {0, 'A', 0, 'l'};
    // Naming the string type stores the four bytes as they are, where an MBSTRING type would
    // convert them. The length is explicit because the first byte is already a zero.
    X509_NAME_add_entry_by_NID(X509_get_subject_name(bmp), NID_commonName, V_ASN1_BMPSTRING, utf16, sizeof utf16, -1,
                               0);
    EXPECT_EQ(qzxCrypt_ValidateCertSubject(bmp, "CN=Al", 0), 1);
    X509_free(bmp);
}

TEST(ToolkitPattern, HexValues)
{
    // An odd digit count is read as if a zero stood in front, so "A1B" gives 0A 1B. Three bytes do
    // not fit a capacity of 2, whereas "0102" fills it exactly.
    struct {
        const char* text;
        std::size_t capacity;
        int result;
        std::vector<unsigned char> bytes;
    } const cases[] = {
        {"0A1B", 8, 0, {0x0A, 0x1B}},
        {"A1B", 8, 0, {0x0A, 0x1B}},
        {" ff ", 8, 0, {0xFF}},
        {"", 8, 0, {}},
        {"0G", 8, -1, {}},
        {"010203", 2, -1, {}},
        {"0102", 2, 0, {1, 2}},
    };
    for (const auto& c : cases) {
        unsigned char out[8] = {};
        // Goes in as the room in the buffer and comes back as the number of bytes written.
        std::size_t length = c.capacity;
        ASSERT_EQ(getHexValue(c.text, std::strlen(c.text), out, &length), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(std::vector<unsigned char>(out, out + length), c.bytes) << c.text;
        }
    }
}

std::string der(const X509_NAME* name)
{
    // Starting from null makes i2d_X509_NAME allocate the buffer, which is why it is released with
    // OPENSSL_free after the copy.
    unsigned char* bytes = nullptr;
    const int length = i2d_X509_NAME(name, &bytes);
    std::string out(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
    OPENSSL_free(bytes);
    return out;
}

TEST(ToolkitPattern, NameFromTextMatchesOpensslReq)
{
    QZXCryptInitialize();
    orvane::test::TempDir dir("toolkit-pattern");
    const std::string key = dir.file("k.pem");
    const std::string cnf = dir.file("req.cnf");
    // The string mask governs which ASN.1 string types req picks. The DER comparison below covers
    // those type tags as well as the text.
    orvane::test::writeFile(cnf, "[req]\ndistinguished_name=dn\nstring_mask=default\n[dn]\n");
    opensslSays({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key});
    opensslSays({"req", "-new", "-x509", "-config", cnf, "-key", key, "-subj",
                 "/C=TW/O=Orvane Bank/OU=A/CN=Alice/emailAddress=a@b.example/dnQualifier=q1", "-out",
                 dir.file("c.pem")});
    BIO* in = BIO_new_file(dir.file("c.pem").c_str(), "r");
    X509* reference = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    ASSERT_NE(reference, nullptr);

    // Same attributes in the same order as -subj above, with E for emailAddress and DN for
    // dnQualifier; the blanks around "O =" must not reach the value.
    X509_NAME* built = qzxCrypt_GetX509Name("C=TW\nO = Orvane Bank\nOU=A\nCN=Alice\nE=a@b.example\nDN=q1");
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(der(built), der(X509_get_subject_name(reference)));
    X509_NAME_free(built);
    X509_free(reference);

    X509_NAME* two = qzxCrypt_GetX509Name("CN=A\nO=B");
    ASSERT_NE(two, nullptr);
    ASSERT_EQ(X509_NAME_entry_count(two), 2);
    EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(two, 0))), NID_commonName);
    EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(two, 1))), NID_organizationName);
    X509_NAME_free(two);

    // Empty text is a valid name without entries, not a failure.
    X509_NAME* empty = qzxCrypt_GetX509Name("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(X509_NAME_entry_count(empty), 0);
    X509_NAME_free(empty);

    // The first text has a good line before the bad one, and still no partial name comes back.
    for (const char* bad : {"CN=A\nnoequals", "XYZ=1", "=v"})
        EXPECT_EQ(qzxCrypt_GetX509Name(bad), nullptr) << bad;
}

TEST(ToolkitPattern, GeneralNamesFromText)
{
    // Tabs separate the entries, while a newline stays inside its entry: "DirName=CN=D\nO=E" is
    // one directory name with two attributes.
    GENERAL_NAMES* names = qzxCrypt_GetGeneralName(
        "IP Address=10.0.0.1\tURI=http://x.example/\tE=a@b.example\tDNS=x.example\tDirName=CN=D\nO=E\t"
        "Registered ID=1.2.3.4\tmsUPN=user@corp\tIP Address=1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.256");
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(sk_GENERAL_NAME_num(names), 8);

    const GENERAL_NAME* ip = sk_GENERAL_NAME_value(names, 0);
    ASSERT_EQ(ip->type, GEN_IPADD);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ip->d.ip->data), ip->d.ip->length),
              std::string("\x0A\x00\x00\x01", 4));
    EXPECT_EQ(sk_GENERAL_NAME_value(names, 1)->type, GEN_URI);
    EXPECT_EQ(sk_GENERAL_NAME_value(names, 2)->type, GEN_EMAIL);
    EXPECT_EQ(sk_GENERAL_NAME_value(names, 3)->type, GEN_DNS);
    const GENERAL_NAME* dir = sk_GENERAL_NAME_value(names, 4);
    ASSERT_EQ(dir->type, GEN_DIRNAME);
    EXPECT_EQ(X509_NAME_entry_count(dir->d.directoryName), 2);
    const GENERAL_NAME* rid = sk_GENERAL_NAME_value(names, 5);
    ASSERT_EQ(rid->type, GEN_RID);
    char oid[32];
    OBJ_obj2txt(oid, sizeof oid, rid->d.registeredID, 1);
    EXPECT_STREQ(oid, "1.2.3.4");
    const GENERAL_NAME* upn = sk_GENERAL_NAME_value(names, 6);
    ASSERT_EQ(upn->type, GEN_OTHERNAME);
    EXPECT_EQ(OBJ_obj2nid(upn->d.otherName->type_id), NID_ms_upn);
    ASSERT_EQ(upn->d.otherName->value->type, V_ASN1_UTF8STRING);
    const GENERAL_NAME* sixteen = sk_GENERAL_NAME_value(names, 7);
    ASSERT_EQ(sixteen->d.ip->length, 16);
    EXPECT_EQ(sixteen->d.ip->data[15], 0x00); // 256: its low eight bits
    GENERAL_NAMES_free(names);

    // Seventeen address parts are one too many, and the last text shows that a good first entry
    // does not save the list.
    for (const char* bad : {"othername=x", "IP Address=1.2.x.4", "IP Address=1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17",
                            "Registered ID=no such object", "DirName=XYZ=1", "DNS=a\tnoequals"})
        EXPECT_EQ(qzxCrypt_GetGeneralName(bad), nullptr) << bad;
}

} // namespace
