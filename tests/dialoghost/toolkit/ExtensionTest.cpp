/*
 * Checks how the toolkit turns X.509 extensions, certificate fields, OCSP extensions and names
 * into text, byte blobs and attribute trees. The fixture has openssl issue two self-signed
 * certificates once per suite, one carrying the extensions configured below and one nearly plain,
 * and the fixture tests share them for reading. Some tests wrap a certificate in a handle and go
 * through the certificate accessors; others pass a parsed extension straight to the internal
 * decoders. Either way the result is mostly flattened by show or render and compared with literal
 * text. Results that the toolkit allocates are owned by the test and go back through the toolkit's
 * matching free function.
 */
#include "ToolkitTestSupport.h"

#include "support/temp_dir.h"
#include "toolkit/QZCryptExtension.h"
#include "toolkit/QZXCryptInternal.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

using orvane::test::opensslSays;

// The lines before the first bracket form the unnamed section, which openssl x509 reads when no
// section is given on its command line. The bracketed sections are reached by reference, as in
// @san or SEQUENCE:pkup. The order inside a section matters: the alternative names come back in
// the order listed here, and ListsOfEntries compares them as one string.
const char* const kExtensions = R"(basicConstraints=critical,CA:TRUE,pathlen:0
keyUsage=digitalSignature
extendedKeyUsage=serverAuth,clientAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid,issuer:always
nsCertType=client
subjectAltName=@san
crlDistributionPoints=crldp
certificatePolicies=@pol,1.2.3.4
authorityInfoAccess=OCSP;URI:http://ocsp.example/,caIssuers;URI:http://ca.example/ca.crt
2.5.29.16=ASN1:SEQUENCE:pkup
1.2.3.4.5.6=ASN1:UTF8String:hello
2.5.29.9=ASN1:SEQUENCE:sda
1.2.840.113635.100.6.32=ASN1:UTF8String:merchant.example

[san]
IP.1=10.0.0.1
IP.2=::1
DNS.1=host.example
email.1=a@example.tw
URI.1=http://example/
RID.1=1.2.3.4
dirName.1=dir_sect
otherName.1=1.3.6.1.4.1.311.20.2.3;UTF8:upn@example

[dir_sect]
CN=Dir Name
C=TW

[crldp]
fullname=URI:http://crl.example/a.crl
CRLissuer=dirName:dir_sect
reasons=keyCompromise

[pol]
policyIdentifier=1.3.6.1.4.1.99.1
userNotice.1=@notice
CPS.1=http://cps.example/

[notice]
explicitText=Notice text
organization=Org
noticeNumbers=1,2

[pkup]
a=IMP:0,GENTIME:20240101000000Z

[sda]
a1=SEQUENCE:attr1
a2=SEQUENCE:attr2

[attr1]
oid=OID:2.16.886.1.100.2.1
vals=SET:vals1

[vals1]
v=OID:1.2.3.4

[attr2]
oid=OID:2.16.886.1.100.2.51
vals=SET:vals2

[vals2]
v=UTF8:1234
)";

// Bytes as text when printable, else as hex after "0x".
std::string show(const CryptBlob& value)
{
    std::string text(reinterpret_cast<const char*>(value.data), value.length);
    // A single unprintable byte turns the whole value into hex. The bytes 04 02 AB CD give
    // "0x0402ABCD", while the lone serial byte 4D gives "M". Reading through unsigned char keeps
    // bytes above 7F positive, so they fail the upper bound rather than the lower one.
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7E) {
            std::string hex = "0x";
            // Two digits plus the terminator that snprintf writes.
            char two[3];
            for (unsigned char b : text) {
                std::snprintf(two, sizeof two, "%02X", b);
                hex += two;
            }
            return hex;
        }
    }
    return text;
}

std::string render(const CryptAttributes& list)
{
    std::string text;
    for (int i = 0; i < list.count; ++i) {
        const CryptAttribute& item = list.items[i];
        text += (i ? ";" : "") + std::string(item.name);
        text += item.nested ? "{" + render(item.children) + "}" : "=" + show(item.value);
    }
    return text;
}

// The certificates are static because gtest builds them once, before the first test of the suite.
// Tests borrow them and must neither free nor alter them, or the tests that follow would see the
// change.
class ToolkitExtensions : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Comes before any decoding, because this call sets up the toolkit's own object
        // identifiers and aliases in OpenSSL's tables.
        QZXCryptInitialize();
        // Must exist before f is first called, since the lambda reads dir_ for each path.
        dir_ = new orvane::test::TempDir("toolkit-ext");
        const auto f = [](const std::string& name) { return dir_->file(name); };
        // This one P-256 key signs both certificates, which is why the signature algorithm
        // expected later is ecdsa-with-SHA256.
        opensslSays({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", f("key.pem")});
        // The order C, O, CN is the order the subject text is expected in. Because the certificate
        // is self-signed, the issuer text is the same.
        opensslSays({"req", "-new", "-key", f("key.pem"), "-subj", "/C=TW/O=Org/CN=Extensions", "-out", f("req.pem")});
        orvane::test::writeFile(f("ext.cnf"), kExtensions);
        // Serial 77 is the single byte 4D, printable as "M", and shows up that way in the
        // authority key identifier checked in ListsOfEntries.
        opensslSays({"x509", "-req", "-in", f("req.pem"), "-signkey", f("key.pem"), "-days", "5", "-extfile",
                     f("ext.cnf"), "-set_serial", "77", "-out", f("cert.pem")});
        cert_ = load(f("cert.pem"));
        // A plain end-entity certificate: two alternative names, a 16-byte
        // serial, a DC entry, no basic constraints.
        opensslSays({"req", "-new", "-key", f("key.pem"), "-subj", "/DC=example/CN=Simple", "-out", f("simple.csr")});
        orvane::test::writeFile(f("simple.cnf"), "subjectAltName=email:a@example.tw,DNS:host.example\n");
        opensslSays({"x509", "-req", "-in", f("simple.csr"), "-signkey", f("key.pem"), "-days", "5", "-extfile",
                     f("simple.cnf"), "-set_serial", "0x0102030405060708090A0B0C0D0E0F10", "-out", f("simple.pem")});
        simple_ = load(f("simple.pem"));
    }
    // Returns a certificate the caller has to free, or null when the file holds none that parses.
    // The BIO can go first because the parsed certificate keeps no reference to it.
    static X509* load(const std::string& path)
    {
        BIO* bio = BIO_new_file(path.c_str(), "r");
        X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        return certificate;
    }
    // X509_free accepts null, so this also works when a certificate failed to load.
    static void TearDownTestSuite()
    {
        X509_free(cert_);
        X509_free(simple_);
        delete dir_;
    }
    // Looks in cert_ alone and returns a pointer into that certificate, so the result must not be
    // freed. The identifier has to be dotted digits, because the flag 1 turns off name lookup. If
    // the certificate lacks the extension, the index is -1 and the result is null.
    static X509_EXTENSION* extension(const std::string& identifier)
    {
        ASN1_OBJECT* object = OBJ_txt2obj(identifier.c_str(), 1);
        const int at = X509_get_ext_by_OBJ(cert_, object, -1);
        ASN1_OBJECT_free(object);
        return X509_get_ext(cert_, at);
    }

    // A certificate handle over a copy of one of the certificates.
    static CryptHandle* handleOf(X509* certificate)
    {
        CryptHandle* handle = nullptr;
        // Starting from null makes i2d_X509 allocate the buffer itself. That memory belongs to
        // OpenSSL, hence OPENSSL_free below instead of the toolkit's free. The returned handle
        // belongs to the caller, who releases it with QZXCryptFreeHandle.
        unsigned char* der = nullptr;
        const int length = i2d_X509(certificate, &der);
        QZXCrypt_DecodeObject(&handle, 1, der, static_cast<uint32_t>(length), 0, nullptr);
        OPENSSL_free(der);
        return handle;
    }

    static orvane::test::TempDir* dir_;
    static X509* cert_;
    static X509* simple_;
};

orvane::test::TempDir* ToolkitExtensions::dir_ = nullptr;
X509* ToolkitExtensions::cert_ = nullptr;
X509* ToolkitExtensions::simple_ = nullptr;

// Takes over the toolkit's text and frees it after copying. Null becomes "(none)", which keeps a
// missing text apart from an empty one; FieldAccessors depends on that difference.
std::string takeText(char* text)
{
    std::string value = text != nullptr ? text : "(none)";
    QZCryptMemFree(text);
    return value;
}

// Folds a failure into the text, as in "error 5050", so that one table can list successes and
// refusals side by side.
std::string fxml(CryptHandle* certificate, int item)
{
    char* text = nullptr;
    const uint32_t result = QZXCrypt_CertGetFXMLExtension(certificate, item, &text);
    return result == QZX_OK ? takeText(text) : "error " + std::to_string(result);
}

TEST_F(ToolkitExtensions, FixedExtensionTexts)
{
    CryptHandle* rich = handleOf(cert_);
    CryptHandle* simple = handleOf(simple_);
    const ASN1_OCTET_STRING* keyId = X509_get0_subject_key_id(cert_);
    // Item 5 is compared with the first eight bytes of the subject key identifier. The blob
    // borrows them from cert_, and the cast merely fits its non-const field, since show does not
    // write. substr(2) drops the "0x" because the toolkit's text has no prefix.
    CryptBlob first8{8, const_cast<unsigned char*>(ASN1_STRING_get0_data(keyId))};
    // Item 6 gives the CA flag and then the path length, each closed by a newline, so CA:TRUE with
    // pathlen:0 reads "1\n0\n". Item 7 is the key usage in decimal: digitalSignature is 0x80,
    // hence "128". An extension the certificate lacks gives 5050, while the item numbers 0 and 11
    // give 5005.
    const struct {
        CryptHandle* certificate;
        int item;
        std::string text;
    } cases[] = {
        {rich, 1, "http://crl.example/a.crl"},
        {rich, 2, "1.3.6.1.4.1.99.1\nhttp://cps.example/\nOrg\n"},
        {rich, 3, "http://ocsp.example/"},
        {rich, 4, "error 5050"}, // no key id in this authority key identifier
        {rich, 5, show(first8).substr(2)},
        {rich, 6, "1\n0\n"},
        {rich, 7, "128"},
        {rich, 10, "merchant.example"},
        {simple, 6, "error 5050"},
        {simple, 8, "Email=a@example.tw,DNS=host.example"},
        {simple, 9, "host.example"},
        {simple, 1, "error 5050"},
        {rich, 11, "error 5005"},
        {rich, 0, "error 5005"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(fxml(c.certificate, c.item), c.text);
    }
    QZXCryptFreeHandle(rich);
    QZXCryptFreeHandle(simple);
}

TEST_F(ToolkitExtensions, FieldAccessors)
{
    CryptHandle* rich = handleOf(cert_);
    CryptHandle* simple = handleOf(simple_);
    // Part 0 returns the whole name, one entry per line with CRLF between them. The other parts
    // pick a single entry, and 0x10000 and 0x30000 both yield the common name here. A part with
    // nothing to return is still a success with an empty text, not an error.
    const struct {
        CryptHandle* certificate;
        uint32_t part;
        std::string text;
    } subjects[] = {
        {rich, 0, "C=TW\r\nO=Org\r\nCN=Extensions"},
        {rich, 0x10000, "Extensions"},
        {rich, 0x100000, "TW"},
        {rich, 0x30000, "Extensions"},
        {rich, 0x40000, "Org"},
        {rich, 0x1, ""},
        {rich, 0x20000, ""},
        {simple, 0x100000, ""}, // "DC=" is not "C="
        {simple, 0x10000, "Simple"},
    };
    for (const auto& c : subjects) {
        SCOPED_TRACE(c.part);
        char* text = nullptr;
        ASSERT_EQ(QZXCrypt_CertGetSubject(c.certificate, c.part, &text), QZX_OK);
        EXPECT_EQ(takeText(text), c.text);
    }
    char* text = nullptr;
    ASSERT_EQ(QZXCrypt_CertGetIssuer(rich, 0, &text), QZX_OK);
    EXPECT_EQ(takeText(text), "C=TW\r\nO=Org\r\nCN=Extensions");
    ASSERT_EQ(QZXCrypt_CertGetSignatureAlgorithm(rich, 0, &text), QZX_OK);
    EXPECT_EQ(takeText(text), "ecdsa-with-SHA256");

    // The caller supplies these buffers, so their sizes are part of the contract. The time is 14
    // characters of date and time plus "+0000", 19 in all, and the terminator makes 20. "V3" needs
    // 3 in the same way.
    char time[20], version[3];
    ASSERT_EQ(QZXCrypt_CertGetNotAfter(rich, 0, time), QZX_OK);
    EXPECT_EQ(std::strlen(time), 19u);
    EXPECT_STREQ(time + 14, "+0000");
    ASSERT_EQ(QZXCrypt_CertGetVersion(rich, 0, version), QZX_OK);
    EXPECT_STREQ(version, "V3");

    unsigned char small[8];
    // With a buffer that is too small, this accessor reports the length needed: 8 goes in and 16
    // comes out. The plain qzxCryptAssignBlob tested in FrameTest.cpp leaves the length as it was.
    CryptBlob tooSmall{sizeof small, small};
    EXPECT_EQ(QZXCrypt_CertGetSerialNumber(simple, 0, &tooSmall), QZX_BUFFER_TOO_SMALL);
    EXPECT_EQ(tooSmall.length, 16u);
    // Null data asks the toolkit to allocate the value, which the test then has to free.
    CryptBlob serial{0, nullptr};
    ASSERT_EQ(QZXCrypt_CertGetSerialNumber(simple, 0, &serial), QZX_OK);
    EXPECT_EQ(show(serial), "0x0102030405060708090A0B0C0D0E0F10");
    QZXCryptFreeBlob(&serial);

    uint32_t usage = 0;
    EXPECT_EQ(QZXCrypt_CertGetKeyUsage(rich, &usage), QZX_OK);
    // The same bit as item 7 of the fixed texts, where it reads 128.
    EXPECT_EQ(usage, 0x80u);
    EXPECT_EQ(QZXCrypt_CertGetKeyUsage(simple, &usage), QZX_ABSENT);

    CryptAttributes list{};
    int critical = -1;
    ASSERT_EQ(QZXCrypt_CertGetExtension(rich, "basicConstraints", 0, &list, &critical), QZX_OK);
    // The CA flag is rendered as four bytes, most significant first, with FF for true. The path
    // length is the integer's own single byte, zero.
    EXPECT_EQ(render(list), "CA=0x000000FF;PATHLEN=0x00");
    EXPECT_EQ(critical, 1);
    QZXCryptFreeAttributes(&list);
    // Three refusals with distinct meanings: the text names no known identifier, the certificate
    // lacks the extension, or the extension is there but has no decoder.
    EXPECT_EQ(QZXCrypt_CertGetExtension(rich, "not an identifier", 0, &list, nullptr), QZX_BAD_ARGUMENT);
    EXPECT_EQ(QZXCrypt_CertGetExtension(simple, "basicConstraints", 0, &list, nullptr), QZX_ABSENT);
    EXPECT_EQ(QZXCrypt_CertGetExtension(rich, "2.5.29.16", 0, &list, nullptr), QZX_NO_ALGORITHM);

    CryptBlob value{0, nullptr};
    ASSERT_EQ(QZXCrypt_CertGetUnknownExtension(rich, "1.2.3.4.5.6", 0, &value, nullptr), QZX_OK);
    // The value arrives without its ASN.1 tag and length, and with a terminator behind it, which
    // this comparison as a C string needs.
    EXPECT_STREQ(reinterpret_cast<char*>(value.data), "hello");
    QZXCryptFreeBlob(&value);
    // The certificate does have a key usage, but this accessor answers as if it were absent,
    // because the identifier is one the toolkit knows.
    EXPECT_EQ(QZXCrypt_CertGetUnknownExtension(rich, "keyUsage", 0, &value, nullptr), QZX_ABSENT);
    ASSERT_EQ(QZXCrypt_CertGetSubjectDirectoryAttrs(rich, "2.16.886.1.100.2.51", 0, &value), QZX_OK);
    EXPECT_EQ(show(value), "1234");
    QZXCryptFreeBlob(&value);
    EXPECT_EQ(QZXCrypt_CertGetSubjectDirectoryAttrs(simple, "2.16.886.1.100.2.51", 0, &value), QZX_ABSENT);

    CryptHandle* key = nullptr;
    // The key comes in a handle of its own, to be freed separately from the certificate's.
    ASSERT_EQ(QZXCrypt_CertGetPublicKey(rich, &key), QZX_OK);
    EXPECT_EQ(key->kind, QZX_KIND_PUBLIC_KEY);
    EXPECT_EQ(QZXCrypt_KeyType(key), 408u);
    QZXCryptFreeHandle(key);

    // The digest of the DER certificate, as openssl computes it.
    CryptBlob digest{0, nullptr};
    // The digest covers the DER bytes, so the PEM file is converted first and openssl hashes the
    // result. Algorithm 4 has to match its SHA-256; 7 is refused.
    ASSERT_EQ(QZXCrypt_CertGetDigest(rich, 4, &digest), QZX_OK);
    opensslSays({"x509", "-in", dir_->file("cert.pem"), "-outform", "DER", "-out", dir_->file("cert.der")});
    opensslSays({"dgst", "-sha256", "-binary", "-out", dir_->file("cert.sha256"), dir_->file("cert.der")});
    EXPECT_EQ(std::string(reinterpret_cast<char*>(digest.data), digest.length),
              orvane::test::readFileOrThrow(dir_->file("cert.sha256")));
    QZXCryptFreeBlob(&digest);
    EXPECT_EQ(QZXCrypt_CertGetDigest(rich, 7, &digest), QZX_BAD_ARGUMENT);
    EXPECT_EQ(QZXCrypt_CertGetDigest(nullptr, 4, &digest), QZX_BAD_ARGUMENT);

    QZXCryptFreeHandle(rich);
    QZXCryptFreeHandle(simple);
}

TEST_F(ToolkitExtensions, ListsOfEntries)
{
    // A four-byte address is given as dotted text, while a sixteen-byte one stays raw and
    // therefore shows as hex. Reasons are not decoded but still keep their place in the list. The
    // second policy has no qualifiers and so ends in empty braces.
    const std::map<std::string, std::string> expected = {
        {"2.5.29.19", "CA=0x000000FF;PATHLEN=0x00"},
        {"2.5.29.17",
         "IP Address=10.0.0.1;IP Address=0x00000000000000000000000000000001;DNS=host.example;"
         "Email=a@example.tw;URI=http://example/;Registered ID=1.2.3.4;DirName{CN=Dir Name;C=TW};"
         "othername=upn@example"},
        {"2.5.29.31",
         "fullname{URI=http://crl.example/a.crl};reasons=<UNSUPPORTED>;CRLIssuer{DirName{CN=Dir Name;C=TW}}"},
        {"2.5.29.32",
         "1.3.6.1.4.1.99.1{UserNotice{Notice Reference{Organization=Org;Number=0x01;Number=0x02};"
         "Notice Text=Notice text};CPS=http://cps.example/};1.2.3.4{}"},
        {"1.3.6.1.5.5.7.1.1", "OCSP{URI=http://ocsp.example/};caIssuers{URI=http://ca.example/ca.crt}"},
    };
    for (const auto& [identifier, text] : expected) {
        SCOPED_TRACE(identifier);
        // Tells a caller which part of the value to read and free: the list for the identifiers
        // here, the blob for those in BytesAndRefusals.
        ASSERT_TRUE(qzxExtensionGivesList(OBJ_txt2nid(identifier.c_str())));
        QzxExtensionValue value{};
        int critical = -1;
        ASSERT_EQ(qzxCryptGetExtensionValue(extension(identifier), &value, &critical), QZX_OK);
        EXPECT_EQ(render(value.list), text);
        // Starting from -1 shows that the flag is written even when it is 0. In the configuration
        // basicConstraints alone is marked critical.
        EXPECT_EQ(critical, identifier == "2.5.29.19" ? 1 : 0);
        QZXCryptFreeAttributes(&value.list);
        QZXCryptFreeAttributes(&value.list); // twice is harmless
    }

    // The authority key identifier of a self-signed certificate: openssl
    // leaves out the key id, so only the fields present appear.
    QzxExtensionValue akid{};
    ASSERT_EQ(qzxCryptGetExtensionValue(extension("2.5.29.35"), &akid, nullptr), QZX_OK);
    EXPECT_EQ(render(akid.list), "issuer{DirName{C=TW;O=Org;CN=Extensions}};serial=M"); // serial 77
    QZXCryptFreeAttributes(&akid.list);
}

TEST_F(ToolkitExtensions, BytesAndRefusals)
{
    const ASN1_OCTET_STRING* keyId = X509_get0_subject_key_id(cert_);
    CryptBlob own{static_cast<std::size_t>(ASN1_STRING_length(keyId)),
                  const_cast<unsigned char*>(ASN1_STRING_get0_data(keyId))};
    // Usage flags come back as raw bytes. The extended key usage is a four-byte mask in which
    // serverAuth is 1 and clientAuth is 2, together 3. The subject key identifier is returned
    // whole, unlike the eight bytes of item 5.
    const std::map<std::string, std::string> expected = {
        {"2.5.29.15", "0x80"},
        {"2.5.29.37", "0x00000003"},
        {"2.16.840.1.113730.1.1", "0x80"},
        {"2.5.29.14", show(own)},
    };
    for (const auto& [identifier, text] : expected) {
        SCOPED_TRACE(identifier);
        QzxExtensionValue value{};
        ASSERT_EQ(qzxCryptGetExtensionValue(extension(identifier), &value, nullptr), QZX_OK);
        EXPECT_EQ(show(value.blob), text);
        QZXCryptFreeBlob(&value.blob);
    }
    QzxExtensionValue value{};
    // The first extension is known by name but has no decoder; the second is a private identifier,
    // which gets the general error. The blob stays null after both, so there is nothing to free.
    EXPECT_EQ(qzxCryptGetExtensionValue(extension("2.5.29.16"), &value, nullptr), QZX_NO_ALGORITHM);
    EXPECT_EQ(qzxCryptGetExtensionValue(extension("1.2.3.4.5.6"), &value, nullptr), QZX_GENERAL);
    EXPECT_EQ(value.blob.data, nullptr);
}

TEST_F(ToolkitExtensions, SubjectDirectoryAttributes)
{
    X509_EXTENSION* attributes = extension("2.5.29.9");
    CryptBlob oid{0, nullptr};
    ASSERT_EQ(qzxCryptGetUnKnownOIDExtensionValue(attributes, "2.16.886.1.100.2.1", &oid), QZX_OK);
    ASSERT_EQ(oid.length, 128u);
    EXPECT_STREQ(reinterpret_cast<char*>(oid.data), "1.2.3.4");
    QZXCryptFreeBlob(&oid);
    CryptBlob text{0, nullptr};
    ASSERT_EQ(qzxCryptGetUnKnownOIDExtensionValue(attributes, "2.16.886.1.100.2.51", &text), QZX_OK);
    EXPECT_EQ(show(text), "1234");
    QZXCryptFreeBlob(&text);
    CryptBlob none{0, nullptr};
    // An attribute that is not in the list counts as absent. A null extension, or one that is not
    // a directory attribute list, is a general error.
    EXPECT_EQ(qzxCryptGetUnKnownOIDExtensionValue(attributes, "1.2.3.9", &none), QZX_ABSENT);
    EXPECT_EQ(qzxCryptGetUnKnownOIDExtensionValue(nullptr, "1.2.3.9", &none), QZX_GENERAL);
    EXPECT_EQ(qzxCryptGetUnKnownOIDExtensionValue(extension("2.5.29.15"), "1.2.3.9", &none), QZX_GENERAL);
}

TEST(ToolkitOcspExtensions, ValueBytesOrRefusal)
{
    // A complete DER octet string: tag 04, length 02, then two bytes. The nonce is expected back
    // with this header still in place, so the decoder hands out the extension's content without
    // unwrapping it.
    const unsigned char inner[] = {0x04, 0x02, 0xAB, 0xCD};
    ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(data, inner, sizeof inner);
    // OpenSSL copies data into each extension, so both can be built from the same string and all
    // three are freed separately.
    X509_EXTENSION* nonce = X509_EXTENSION_create_by_NID(nullptr, NID_id_pkix_OCSP_Nonce, 0, data);
    X509_EXTENSION* crlId = X509_EXTENSION_create_by_NID(nullptr, NID_id_pkix_OCSP_CrlID, 1, data);
    CryptBlob out{0, nullptr};
    int critical = -1;
    ASSERT_EQ(qzxCryptGetOCSPExtensionValue(nonce, &out, &critical), QZX_OK);
    EXPECT_EQ(show(out), "0x0402ABCD");
    EXPECT_EQ(critical, 0);
    QZXCryptFreeBlob(&out);
    // Critical is filled in even though the value is refused: it was 0 from the nonce and becomes
    // 1 here.
    EXPECT_EQ(qzxCryptGetOCSPExtensionValue(crlId, &out, &critical), QZX_GENERAL);
    EXPECT_EQ(critical, 1);
    EXPECT_EQ(qzxCryptGetOCSPExtensionValue(nullptr, &out, nullptr), QZX_GENERAL);
    X509_EXTENSION_free(nonce);
    X509_EXTENSION_free(crlId);
    ASN1_OCTET_STRING_free(data);
}

TEST(ToolkitNames, NameAndGeneralNameLists)
{
    // This test does not use the fixture, so it initialises the toolkit itself and can run on its
    // own. The label "Email" is the toolkit's name for the entry; OpenSSL's short name is
    // emailAddress.
    QZXCryptInitialize();
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("A"), -1, -1, 0);
    X509_NAME_add_entry_by_NID(name, NID_pkcs9_emailAddress, V_ASN1_IA5STRING,
                               reinterpret_cast<const unsigned char*>("a@b"), -1, -1, 0);
    CryptAttributes list{};
    ASSERT_EQ(GetX509Name(name, &list), QZX_OK);
    EXPECT_EQ(render(list), "CN=A;Email=a@b");
    QZXCryptFreeAttributes(&list);

    GENERAL_NAMES* names = GENERAL_NAMES_new();
    GENERAL_NAME* x400 = GENERAL_NAME_new();
    // A kind of name that is not decoded still produces an entry, so the list keeps one item per
    // name. After the push the stack owns x400, and GENERAL_NAMES_free releases both.
    x400->type = GEN_X400;
    x400->d.x400Address = ASN1_STRING_new();
    sk_GENERAL_NAME_push(names, x400);
    ASSERT_EQ(GetGeneralName(names, &list), QZX_OK);
    EXPECT_EQ(render(list), "X400Name=<UNSUPPORTED>");
    QZXCryptFreeAttributes(&list);
    GENERAL_NAMES_free(names);
    X509_NAME_free(name);
}

} // namespace
