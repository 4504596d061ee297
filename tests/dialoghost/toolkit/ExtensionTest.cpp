#include "ToolkitTestSupport.h"

#include "support/temp_dir.h"
#include "toolkit/QZCryptExtension.h"
#include "toolkit/QZXCryptInternal.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

using toolkit_test::openssl;

const char* const kExtensions = R"(basicConstraints=critical,CA:TRUE,pathlen:0
keyUsage=digitalSignature
extendedKeyUsage=serverAuth,clientAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid,issuer:always
nsCertType=client
subjectAltName=@san
crlDistributionPoints=crldp
certificatePolicies=1.2.3.4,@pol
authorityInfoAccess=OCSP;URI:http://ocsp.example/,caIssuers;URI:http://ca.example/ca.crt
2.5.29.16=ASN1:SEQUENCE:pkup
1.2.3.4.5.6=ASN1:UTF8String:hello
2.5.29.9=ASN1:SEQUENCE:sda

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
CPS.1=http://cps.example/
userNotice.1=@notice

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
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7E) {
            std::string hex = "0x";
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

class ToolkitExtensions : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        QZXCryptInitialize();
        dir_ = new orvane::test::TempDir("toolkit-ext");
        const auto f = [](const std::string& name) { return dir_->file(name); };
        openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", f("key.pem")});
        openssl({"req", "-new", "-key", f("key.pem"), "-subj", "/CN=Extensions", "-out", f("req.pem")});
        toolkit_test::writeFile(f("ext.cnf"), kExtensions);
        openssl({"x509", "-req", "-in", f("req.pem"), "-signkey", f("key.pem"), "-days", "5", "-extfile", f("ext.cnf"),
                 "-set_serial", "77", "-out", f("cert.pem")});
        BIO* bio = BIO_new_file(f("cert.pem").c_str(), "r");
        cert_ = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    }
    static void TearDownTestSuite()
    {
        X509_free(cert_);
        delete dir_;
    }
    static X509_EXTENSION* extension(const std::string& identifier)
    {
        ASN1_OBJECT* object = OBJ_txt2obj(identifier.c_str(), 1);
        const int at = X509_get_ext_by_OBJ(cert_, object, -1);
        ASN1_OBJECT_free(object);
        return X509_get_ext(cert_, at);
    }

    static orvane::test::TempDir* dir_;
    static X509* cert_;
};

orvane::test::TempDir* ToolkitExtensions::dir_ = nullptr;
X509* ToolkitExtensions::cert_ = nullptr;

TEST_F(ToolkitExtensions, ListsOfEntries)
{
    const std::map<std::string, std::string> expected = {
        {"2.5.29.19", "CA=0x000000FF;PATHLEN=0x00"},
        {"2.5.29.17", "IP Address=10.0.0.1;IP Address=0x00000000000000000000000000000001;DNS=host.example;"
                      "Email=a@example.tw;URI=http://example/;Registered ID=1.2.3.4;DirName{CN=Dir Name;C=TW};"
                      "othername=upn@example"},
        {"2.5.29.31", "fullname{URI=http://crl.example/a.crl};reasons=<UNSUPPORTED>;CRLIssuer{DirName{CN=Dir Name;C=TW}}"},
        {"2.5.29.32", "1.2.3.4{};1.3.6.1.4.1.99.1{CPS=http://cps.example/;UserNotice{Notice Reference{Organization=Org;"
                      "Number=0x01;Number=0x02};Notice Text=Notice text}}"},
        {"1.3.6.1.5.5.7.1.1", "OCSP{URI=http://ocsp.example/};caIssuers{URI=http://ca.example/ca.crt}"},
    };
    for (const auto& [identifier, text] : expected) {
        SCOPED_TRACE(identifier);
        ASSERT_TRUE(qzxExtensionGivesList(OBJ_txt2nid(identifier.c_str())));
        QzxExtensionValue value{};
        int critical = -1;
        ASSERT_EQ(qzxCryptGetExtensionValue(extension(identifier), &value, &critical), QZX_OK);
        EXPECT_EQ(render(value.list), text);
        EXPECT_EQ(critical, identifier == "2.5.29.19" ? 1 : 0);
        QZXCryptFreeAttributes(&value.list);
        QZXCryptFreeAttributes(&value.list);  // twice is harmless
    }

    // The authority key identifier of a self-signed certificate: openssl
    // leaves out the key id, so only the fields present appear.
    QzxExtensionValue akid{};
    ASSERT_EQ(qzxCryptGetExtensionValue(extension("2.5.29.35"), &akid, nullptr), QZX_OK);
    EXPECT_EQ(render(akid.list), "issuer{DirName{CN=Extensions}};serial=M");  // serial 77
    QZXCryptFreeAttributes(&akid.list);
}

TEST_F(ToolkitExtensions, BytesAndRefusals)
{
    const ASN1_OCTET_STRING* keyId = X509_get0_subject_key_id(cert_);
    CryptBlob own{static_cast<std::size_t>(ASN1_STRING_length(keyId)), const_cast<unsigned char*>(ASN1_STRING_get0_data(keyId))};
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
    EXPECT_EQ(qzxCryptGetUnKnownOIDExtensionValue(attributes, "1.2.3.9", &none), QZX_ABSENT);
    EXPECT_EQ(qzxCryptGetUnKnownOIDExtensionValue(nullptr, "1.2.3.9", &none), QZX_GENERAL);
    EXPECT_EQ(qzxCryptGetUnKnownOIDExtensionValue(extension("2.5.29.15"), "1.2.3.9", &none), QZX_GENERAL);
}

TEST(ToolkitOcspExtensions, ValueBytesOrRefusal)
{
    const unsigned char inner[] = {0x04, 0x02, 0xAB, 0xCD};
    ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(data, inner, sizeof inner);
    X509_EXTENSION* nonce = X509_EXTENSION_create_by_NID(nullptr, NID_id_pkix_OCSP_Nonce, 0, data);
    X509_EXTENSION* crlId = X509_EXTENSION_create_by_NID(nullptr, NID_id_pkix_OCSP_CrlID, 1, data);
    CryptBlob out{0, nullptr};
    int critical = -1;
    ASSERT_EQ(qzxCryptGetOCSPExtensionValue(nonce, &out, &critical), QZX_OK);
    EXPECT_EQ(show(out), "0x0402ABCD");
    EXPECT_EQ(critical, 0);
    QZXCryptFreeBlob(&out);
    EXPECT_EQ(qzxCryptGetOCSPExtensionValue(crlId, &out, &critical), QZX_GENERAL);
    EXPECT_EQ(critical, 1);
    EXPECT_EQ(qzxCryptGetOCSPExtensionValue(nullptr, &out, nullptr), QZX_GENERAL);
    X509_EXTENSION_free(nonce);
    X509_EXTENSION_free(crlId);
    ASN1_OCTET_STRING_free(data);
}

TEST(ToolkitNames, NameAndGeneralNameLists)
{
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
