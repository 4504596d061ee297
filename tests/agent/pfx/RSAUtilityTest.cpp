// RSAUtility on PFX files and certificates made by the openssl command line;
// every field it reads is compared with what openssl prints.
#include "RSAUtility.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include "PfxTestFiles.h"
#include "support/files.h"
#include "support/greedy_pkcs12.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/test_pki.h"

namespace {

using orvane::SecretString;
using orvane::test::CertSpec;
using orvane::test::IssuedCert;
using orvane::test::runChecked;

// The value openssl prints after "name=" for the certificate.
std::string opensslField(const IssuedCert& cert, const std::vector<std::string>& options)
{
    std::vector<std::string> argv = {"openssl", "x509", "-in", cert.certPem, "-noout"};
    argv.insert(argv.end(), options.begin(), options.end());
    std::string out = runChecked(argv);
    out = out.substr(out.find('=') + 1);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// openssl's one-line form of the subject or issuer, "/" made ",".
std::string oneLineName(const IssuedCert& cert, const std::string& which)
{
    std::string name = opensslField(cert, {which, "-nameopt", "compat"}).substr(1);
    std::replace(name.begin(), name.end(), '/', ',');
    return name;
}

class RSAUtilityTest : public testing::Test {
protected:
    static void SetUpTestSuite() { pki_ = new orvane::test::TestPki(); }
    static void TearDownTestSuite()
    {
        delete pki_;
        pki_ = nullptr;
    }

    // The dictionary of the certificate in a PFX made with the password.
    RSAUtility::CertInfo infoOf(const IssuedCert& cert, const std::string& name)
    {
        const std::string pfx = pki_->makePfx(name, cert, "pw");
        P12Ptr p12 = rsa_.getP12FromData(fileBytes(pfx));
        std::optional<RSAUtility::CertInfo> info;
        EXPECT_EQ(rsa_.getCertInfoFromP12(p12.get(), SecretString("pw"), info), 0);
        return info.value_or(RSAUtility::CertInfo{});
    }

    int levelOf(const std::string& name, const std::string& extensions)
    {
        CertSpec spec;
        spec.keyType = "ec:prime256v1";
        spec.extensions = extensions;
        const IssuedCert cert = pki_->issue(name, spec);
        const orvane::OsslPtr<BIO, BIO_free> bio(BIO_new_file(cert.certPem.c_str(), "r"));
        const X509Ptr x509(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        return rsa_.getCertClassLevel(x509.get());
    }

    static orvane::test::TestPki* pki_;
    RSAUtility rsa_;
};

orvane::test::TestPki* RSAUtilityTest::pki_ = nullptr;

TEST_F(RSAUtilityTest, PasswordCheckOfFiles)
{
    const IssuedCert cert = pki_->issue("check");
    const std::string nonAscii = "密碼pä";
    struct Case {
        std::string file;
        std::string password;
        int expected;
    };
    const std::string empty = pki_->dir().file("empty.pfx");
    std::ofstream(empty).flush();
    const std::string text = pki_->dir().file("text.pfx");
    std::ofstream(text) << "not a PKCS#12 file\n";
    const std::string modern = pki_->makePfx("modern", cert, "right");
    const std::string legacy = pki_->makePfx("legacy", cert, "right", true);
    const std::string utf8 = pki_->makePfx("utf8", cert, nonAscii);
    const std::string noMac = pki_->dir().file("nomac.pfx");
    runChecked({"openssl", "pkcs12", "-export", "-inkey", cert.keyPem, "-in", cert.certPem, "-nomac", "-passout",
                "pass:right", "-out", noMac});

    const std::vector<Case> cases = {
        {pki_->dir().file("missing.pfx"), "right", 59313},
        {empty, "right", 59313},
        {text, "right", -1},
        {modern, "wrong", -1},
        {modern, "", -1},
        {modern, "right", 0},
        {legacy, "right", 0},
        {noMac, "right", -1},
        {utf8, nonAscii, 0},
        // Only the first UTF-8 byte of the last character: all bytes count.
        {utf8, nonAscii.substr(0, nonAscii.size() - 1), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rsa_.chkP12FileMima(c.file, SecretString(c.password)), c.expected)
            << c.file << " with \"" << c.password << "\"";
}

TEST_F(RSAUtilityTest, OpensPfxAndDescribesItsCertificate)
{
    CertSpec spec;
    spec.subject = "/C=TW/O=Orvane Bank/OU=Retail/CN=Wang Xiao/serialNumber=A123";
    spec.keyUsage = "digitalSignature,keyEncipherment";
    spec.notBefore = "20260301120000Z";
    spec.notAfter = "20360301120000Z";
    const IssuedCert cert = pki_->issue("describe", spec);
    const std::string pfx = pki_->makePfx("describe", cert, "pw", true);
    P12Ptr p12 = rsa_.getP12FromData(fileBytes(pfx));
    ASSERT_TRUE(p12);

    const orvane::test::ScopedEnv zone("TZ", "CST-8");
    tzset();
    std::optional<RSAUtility::CertInfo> info;
    X509Ptr x509;
    EvpPkeyPtr key;
    ASSERT_EQ(rsa_.getCertInfoAndKeeFromP12(p12.get(), SecretString("pw"), info, x509, key), 0);
    ASSERT_TRUE(info && x509 && key);
    EXPECT_EQ(X509_check_private_key(x509.get(), key.get()), 1);

    std::string fingerprint = opensslField(cert, {"-fingerprint", "-sha1"});
    fingerprint.erase(std::remove(fingerprint.begin(), fingerprint.end(), ':'), fingerprint.end());
    const std::string der = readFile(cert.certDer);
    const RSAUtility::CertInfo expected = {
        {"cn", "Wang Xiao"},
        {"subject", oneLineName(cert, "-subject")},
        {"ou", "Retail"},
        {"o", "Orvane Bank"},
        {"serial", opensslField(cert, {"-serial"})},
        {"notBefore", "20260301200000"},
        {"notAfter", "20360301200000"},
        {"issuer", oneLineName(cert, "-issuer")},
        {"certHash", fingerprint},
        {"certfinger", fingerprint},
        {"classLevel", "0"},
        {"keyUsage", "160"},
        {"userInputPwd", "Y"},
        {"b64Cert", CommonUtility::b64Encode(RSAUtility::Bytes(der.begin(), der.end()))},
    };
    EXPECT_EQ(*info, expected);
    tzset();
}

TEST_F(RSAUtilityTest, WrongPasswordOrNoPkcs12GivesNoDictionary)
{
    const std::string pfx = pki_->makePfx("wrong", pki_->issue("wrong"), "pw");
    P12Ptr p12 = rsa_.getP12FromData(fileBytes(pfx));
    std::optional<RSAUtility::CertInfo> info = RSAUtility::CertInfo{{"stale", "x"}};
    X509Ptr x509;
    EvpPkeyPtr key;
    EXPECT_EQ(rsa_.getCertInfoAndKeeFromP12(p12.get(), SecretString("pW"), info, x509, key), 5208);
    EXPECT_FALSE(info);
    EXPECT_FALSE(x509 || key);
    EXPECT_FALSE(rsa_.getP12FromData(fileBytes(pki_->ca().certDer)));
    EXPECT_EQ(rsa_.getCertInfoFromP12(nullptr, SecretString("pw"), info), 5208);
}

// A file whose MAC or key bag names 2^31 - 1 iterations is not taken as a
// PKCS#12 file, before any iteration runs (each would hold the agent for
// minutes): the calls run in a child under a deadline.
TEST_F(RSAUtilityTest, FilesDemandingHugeIterationCountsAreRefusedAtOnce)
{
    const IssuedCert cert = pki_->issue("greedy");
    const std::string pfx = orvane::test::readFileOrThrow(pki_->makePfx("greedy", cert, "pw"));
    const std::string der = orvane::test::readFileOrThrow(cert.certDer);
    constexpr long kHuge = 2147483647;
    for (const std::string& file :
         {orvane::test::withMacIterations(pfx, kHuge), orvane::test::withKeyBagIterations(der, "pw", kHuge)}) {
        const std::optional<int> answered = orvane::test::runInChild([&] {
            const P12Ptr p12 = rsa_.getP12FromData(RSAUtility::Bytes(file.begin(), file.end()));
            return p12 ? 1 : 0;
        });
        ASSERT_TRUE(answered.has_value()) << "the file was not refused in time";
        EXPECT_EQ(*answered, 0);
    }
    // The same file with a count of 2048 opens.
    const std::string bounded = orvane::test::withKeyBagIterations(der, "pw", 2048);
    EXPECT_TRUE(rsa_.getP12FromData(RSAUtility::Bytes(bounded.begin(), bounded.end())));
}

TEST_F(RSAUtilityTest, MissingPartsGiveEmptyFieldsAndNamesKeepOpensslEscapes)
{
    // No OU, no O, no key usage; a CN outside ASCII.
    const RSAUtility::CertInfo plain = infoOf(pki_->issue("plain", CertSpec{}), "plain");
    EXPECT_EQ(plain.at("ou"), "");
    EXPECT_EQ(plain.at("o"), "");
    EXPECT_EQ(plain.at("keyUsage"), "0");

    // A self-signed certificate whose CN is UTF-8 text outside ASCII.
    IssuedCert cert;
    cert.keyPem = pki_->dir().file("utf8.key");
    cert.certPem = pki_->dir().file("utf8.pem");
    runChecked({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", cert.keyPem, "-utf8", "-subj", "/CN=王小明/O=Bank", "-addext", "keyUsage=nonRepudiation",
                "-out", cert.certPem});
    const RSAUtility::CertInfo info = infoOf(cert, "utf8name");
    EXPECT_EQ(info.at("cn"), "王小明");
    EXPECT_EQ(info.at("keyUsage"), "64");
    EXPECT_EQ(info.at("subject"), oneLineName(cert, "-subject"));
    EXPECT_EQ(info.at("subject"), "CN=\\xE7\\x8E\\x8B\\xE5\\xB0\\x8F\\xE6\\x98\\x8E,O=Bank");
}

TEST_F(RSAUtilityTest, ClassLevelFromTheFirstPolicy)
{
    const std::string notice = std::string(
        "certificatePolicies = @pol\n[pol]\npolicyIdentifier = 2.16.886.3.1.3.1\n"
        "userNotice.1 = @other\nuserNotice.2 = @restriction\n"
        "[other]\nexplicitText = \"Not a level\"\n"
        "[restriction]\nexplicitText = \"Restriction=2\"\n");
    // A policy over 127 bytes: a long CPS pointer before the notice.
    const std::string longPolicy =
        "certificatePolicies = @pol\n[pol]\npolicyIdentifier = 2.16.158.1.2.3.4.5.6\n"
        "CPS.1 = \"http://pki.example.test/" +
        std::string(150, 'c') +
        "\"\n"
        "userNotice.1 = @restriction\n[restriction]\nexplicitText = \"  Restriction =  3  \"\n";
    struct Case {
        std::string name;
        std::string extensions;
        int expected;
    };
    const std::vector<Case> cases = {
        {"none", "", 0},
        {"arc886", "certificatePolicies = 2.16.886.1.100.2.3\n", 3},
        {"arc158", "certificatePolicies = 2.16.158.1.9.4, 2.16.886.1.100.2.1\n", 4},
        {"above4", "certificatePolicies = 2.16.886.1.100.2.7\n", 0},
        {"otherArc", "certificatePolicies = 1.3.6.1.4.1.99.3\n", 0},
        {"notice", notice, 2},
        {"longPolicy", longPolicy, 3},
        {"noNotice", "certificatePolicies = 2.16.158.3.1.8.5\n", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(levelOf(c.name, c.extensions), c.expected) << c.name;
}

TEST(RSAUtilityTime, LocalTimeText)
{
    struct Case {
        int type;
        std::string text;
        std::string zone;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // Two-digit years 00 to 49 are 20YY, 50 to 99 are 19YY.
        {V_ASN1_UTCTIME, "491231235959Z", "CST-8", "20500101075959"},
        {V_ASN1_UTCTIME, "500101000000Z", "CST-8", "19500101080000"},
        {V_ASN1_UTCTIME, "991231200000Z", "UTC0", "19991231200000"},
        {V_ASN1_GENERALIZEDTIME, "19700101000000Z", "CST-8", "19700101080000"},
        // Daylight saving time counts.
        {V_ASN1_GENERALIZEDTIME, "20260715100000Z", "CET-1CEST,M3.5.0,M10.5.0/3", "20260715120000"},
        {V_ASN1_GENERALIZEDTIME, "20260115100000Z", "CET-1CEST,M3.5.0,M10.5.0/3", "20260115110000"},
        {V_ASN1_GENERALIZEDTIME, "18991231000000Z", "UTC0", ""},
        {V_ASN1_GENERALIZEDTIME, "2026011", "UTC0", ""},
        {V_ASN1_UTCTIME, "2601x1000000Z", "UTC0", ""},
        {V_ASN1_OCTET_STRING, "20260101000000Z", "UTC0", ""},
    };
    RSAUtility rsa;
    for (const Case& c : cases) {
        const orvane::test::ScopedEnv zone("TZ", c.zone);
        tzset();
        const orvane::OsslPtr<ASN1_STRING, ASN1_STRING_free> time(ASN1_STRING_type_new(c.type));
        ASN1_STRING_set(time.get(), c.text.data(), static_cast<int>(c.text.size()));
        EXPECT_EQ(rsa.getLocalTimeStr(time.get()), c.expected) << c.text << " in " << c.zone;
    }
    tzset();
}

} // namespace
