/*
 * Checks qzxCrypt_VerifyPKCS7 with messages signed by the openssl command line. For each test
 * SetUp makes a store that holds the test CA; sign() produces a parsed message, and verify() runs
 * the check and turns the outcome into a number, 0 for success or the reason of the newest entry
 * in OpenSSL's error queue. That queue belongs to the thread, so verify() clears it before each
 * run. Damaged input is made by altering the parsed structure or by passing other content.
 */
#include "ToolkitTestSupport.h"

#include "support/test_pki.h"
#include "toolkit/openssl_modify.h"
#include "toolkit/openssl_qzx.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

using orvane::test::opensslSays;
using orvane::test::readFileOrThrow;

const std::string kContent = "pay 100 to Bob\n";

// Signed-data made with the openssl command line by one signer of the test
// PKI, and a store holding the CA with the toolkit's chain walk.
class ToolkitVerifyPkcs7 : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        QZXCryptInitialize();
        pki_ = new orvane::test::TestPki();
        orvane::test::CertSpec spec = orvane::test::certSpec("/CN=Alice Signer/O=Orvane", "digitalSignature");
        spec.notBefore = "20200101000000Z";
        spec.notAfter = "20400101000000Z";
        signer_ = new orvane::test::IssuedCert(pki_->issue("signer", spec));
        orvane::test::writeFile(file("content"), kContent);
    }
    static void TearDownTestSuite()
    {
        delete signer_;
        delete pki_;
    }
    static std::string file(const std::string& name) { return pki_->dir().file(name); }

    void SetUp() override
    {
        ERR_clear_error();
        store_ = X509_STORE_new();
        // A chain check through this store calls the toolkit's function in place of OpenSSL's own
        // final verification. X509_STORE_add_cert takes its own reference, so ca is freed right
        // after.
        X509_STORE_set_verify(store_, qzxCrypt_cert_verify);
        X509* ca = loadCert(pki_->ca().certPem);
        X509_STORE_add_cert(store_, ca);
        X509_free(ca);
    }
    void TearDown() override
    {
        X509_STORE_free(store_);
        ERR_clear_error();
    }

    static X509* loadCert(const std::string& path)
    {
        BIO* in = BIO_new_file(path.c_str(), "r");
        X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
        BIO_free(in);
        return cert;
    }

    // openssl smime/cms -sign over the content with extra arguments; DER.
    static PKCS7* sign(const std::string& tool, std::vector<std::string> extra)
    {
        // Each call overwrites the same file, which works because it is read and parsed before
        // returning. The caller owns the result.
        const std::string out = file("signed.der");
        std::vector<std::string> argv = {tool,      "-sign",          "-binary", "-in",           file("content"),
                                         "-signer", signer_->certPem, "-inkey",  signer_->keyPem, "-outform",
                                         "DER",     "-out",           out};
        argv.insert(argv.end(), extra.begin(), extra.end());
        opensslSays(argv);
        const std::string der = readFileOrThrow(out);
        const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
        return d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size()));
    }

    // Runs the verification; the reason of the newest error (0 on success).
    int verify(PKCS7* p7, BIO* indata, int flags = 0, const char* pattern = nullptr, int index = 0, time_t time = 0,
               std::string* content = nullptr)
    {
        ERR_clear_error();
        BIO* out = BIO_new(BIO_s_mem());
        const int ok = qzxCrypt_VerifyPKCS7(p7, nullptr, indata, out, store_, flags, pattern, index, time);
        if (content != nullptr) {
            char* bytes = nullptr;
            const long length = BIO_get_mem_data(out, &bytes);
            content->assign(bytes, static_cast<std::size_t>(length));
        }
        BIO_free(out);
        if (ok == 1)
            return 0;
        const char* data = nullptr;
        int dataFlags = 0;
        // Peeking leaves the entry in the queue, and its text is valid only as long as the entry
        // is, so lastText_ takes a copy. The flag tells whether there is text at all. lastText_
        // isn't reset on success.
        const unsigned long error = ERR_peek_last_error_data(&data, &dataFlags);
        lastText_ = (dataFlags & ERR_TXT_STRING) ? data : "";
        // Chain failures are also expected under the PKCS7 library, with an X509_V_ERR_ value as
        // the reason. An empty queue after a failed verification would fail here too.
        EXPECT_EQ(ERR_GET_LIB(error), ERR_LIB_PKCS7);
        return ERR_GET_REASON(error);
    }

    static orvane::test::TestPki* pki_;
    static orvane::test::IssuedCert* signer_;
    X509_STORE* store_ = nullptr;
    std::string lastText_;
};

orvane::test::TestPki* ToolkitVerifyPkcs7::pki_ = nullptr;
orvane::test::IssuedCert* ToolkitVerifyPkcs7::signer_ = nullptr;

struct Pkcs7Free {
    void operator()(PKCS7* p7) const { PKCS7_free(p7); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;

// A read-only stream over text that outlives it (a literal or kContent).
BIO* contentBio(const char* text)
{
    return BIO_new_mem_buf(text, -1);
}

TEST_F(ToolkitVerifyPkcs7, AttachedAndDetachedSignaturesOfEveryDigestVerify)
{
    for (const char* md : {"sha1", "sha256", "sha512"}) {
        Pkcs7Ptr attached(sign("smime", {"-nodetach", "-md", md}));
        ASSERT_TRUE(attached) << md;
        std::string content;
        EXPECT_EQ(verify(attached.get(), nullptr, 0, nullptr, 0, 0, &content), 0) << md;
        EXPECT_EQ(content, kContent);
    }
    Pkcs7Ptr detached(sign("smime", {}));
    ASSERT_TRUE(detached);
    EXPECT_EQ(verify(detached.get(), nullptr), 122);
    BIO* in = contentBio(kContent.c_str());
    std::string content;
    EXPECT_EQ(verify(detached.get(), in, 0, nullptr, 0, 0, &content), 0);
    EXPECT_EQ(content, kContent);
    // The caller's input stays usable: it was not released with the chain.
    EXPECT_EQ(BIO_reset(in), 1);
    BIO_free(in);

    // One character differs from the signed text. The newest reason is 105 here, whereas the PSS
    // test below expects 101 for changed content.
    BIO* changed = contentBio("pay 900 to Bob\n");
    EXPECT_EQ(verify(detached.get(), changed), 105);
    BIO_free(changed);
}

TEST_F(ToolkitVerifyPkcs7, SignerChoicePatternAndTime)
{
    Pkcs7Ptr p7(sign("smime", {"-nodetach"}));
    ASSERT_TRUE(p7);
    // Each line of the pattern names one subject attribute, and both match this signer.
    EXPECT_EQ(verify(p7.get(), nullptr, 0, "CN=Alice Signer\nO=Orvane"), 0);
    // The message has one signer, so index 1 is past the end and -1 before the start.
    EXPECT_EQ(verify(p7.get(), nullptr, 0, nullptr, 1), 50);
    EXPECT_EQ(verify(p7.get(), nullptr, 0, nullptr, -1), 50);
    EXPECT_EQ(verify(p7.get(), nullptr, 0, "CN=Bob"), 27);
    // The pattern is checked before the chain and the signature.
    BIO* changed = contentBio("other");
    EXPECT_EQ(verify(p7.get(), changed, 0, "CN=Bob"), 27);
    BIO_free(changed);

    struct tm before {};
    // tm_year counts from 1900 and tm_mon from 0, so 119, 5 and 1 stand for 1 June 2019, and
    // timegm reads them as UTC. The signer becomes valid on 1 January 2020. The default time 0
    // can't mean 1970, or the passing calls above would fail in the same way.
    before.tm_year = 2019 - 1900;
    before.tm_mon = 5;
    before.tm_mday = 1;
    EXPECT_EQ(verify(p7.get(), nullptr, 0, nullptr, 0, timegm(&before)), X509_V_ERR_CERT_NOT_YET_VALID);
    EXPECT_EQ(lastText_, std::string("Verify error:") + X509_verify_cert_error_string(X509_V_ERR_CERT_NOT_YET_VALID));
    // 0x20 skips the chain check.
    EXPECT_EQ(verify(p7.get(), nullptr, PKCS7_NOVERIFY, nullptr, 0, timegm(&before)), 0);

    X509_STORE* empty = X509_STORE_new();
    // verify() reads store_, so the empty store is swapped in and back again. The second swap
    // leaves the original for TearDown and the empty one for the free below.
    std::swap(empty, store_);
    EXPECT_EQ(verify(p7.get(), nullptr), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    std::swap(empty, store_);
    X509_STORE_free(empty);
}

TEST_F(ToolkitVerifyPkcs7, SignerCertificateFromTheCallerAndWrongInputs)
{
    Pkcs7Ptr p7(sign("smime", {"-nodetach", "-nocerts"}));
    ASSERT_TRUE(p7);
    EXPECT_EQ(verify(p7.get(), nullptr), 106);
    X509* cert = loadCert(signer_->certPem);
    STACK_OF(X509)* certs = sk_X509_new_null();
    sk_X509_push(certs, cert);
    // Called directly because verify() always passes null for the certificates. The stack owns
    // cert after the push, so sk_X509_pop_free releases both.
    EXPECT_EQ(qzxCrypt_VerifyPKCS7(p7.get(), certs, nullptr, nullptr, store_, 0, nullptr, 0, 0), 1);
    sk_X509_pop_free(certs, X509_free);

    EXPECT_EQ(verify(nullptr, nullptr), 143);
    PKCS7* data = PKCS7_new();
    PKCS7_set_type(data, NID_pkcs7_data);
    EXPECT_EQ(verify(data, nullptr), 113);
    PKCS7_free(data);
    PKCS7* empty = PKCS7_new();
    // A signed type with an empty signer list gets past the type check that gave 113 above, and
    // the lack of signers gives 123.
    PKCS7_set_type(empty, NID_pkcs7_signed);
    PKCS7_content_new(empty, NID_pkcs7_data);
    EXPECT_EQ(verify(empty, nullptr), 123);
    PKCS7_free(empty);
}

TEST_F(ToolkitVerifyPkcs7, TextModeStripsTheMimeHeader)
{
    orvane::test::writeFile(file("mime"), "Content-Type: text/plain\r\n\r\n" + kContent);
    // -binary keeps the header and line ends as they were written. The signature covers the
    // header, yet with PKCS7_TEXT just the part after the blank line is put out.
    opensslSays({"smime", "-sign", "-binary", "-nodetach", "-in", file("mime"), "-signer", signer_->certPem, "-inkey",
                 signer_->keyPem, "-outform", "DER", "-out", file("text.der")});
    const std::string der = readFileOrThrow(file("text.der"));
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
    std::string content;
    EXPECT_EQ(verify(p7.get(), nullptr, PKCS7_TEXT, nullptr, 0, 0, &content), 0);
    EXPECT_EQ(content, kContent);
    Pkcs7Ptr plain(sign("smime", {"-nodetach"}));
    EXPECT_EQ(verify(plain.get(), nullptr, PKCS7_TEXT), 129);
}

TEST_F(ToolkitVerifyPkcs7, PssSignerWithSignedAttributes)
{
    Pkcs7Ptr p7(sign(
        "cms", {"-nodetach", "-md", "sha256", "-keyopt", "rsa_padding_mode:pss", "-keyopt", "rsa_pss_saltlen:32"}));
    ASSERT_TRUE(p7);
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
    // Makes sure the fixture really uses PSS; with another RSA padding the checks below could pass
    // without testing it.
    ASSERT_EQ(OBJ_obj2nid(si->digest_enc_alg->algorithm), NID_rsassaPss);
    std::string content;
    EXPECT_EQ(verify(p7.get(), nullptr, 0, nullptr, 0, 0, &content), 0);
    EXPECT_EQ(content, kContent);

    BIO* changed = contentBio("other");
    EXPECT_EQ(verify(p7.get(), changed), 101);
    BIO_free(changed);

    // A changed messageDigest attribute no longer matches the content.
    ASN1_OCTET_STRING* digest = const_cast<ASN1_OCTET_STRING*>(PKCS7_digest_from_attributes(si->auth_attr));
    ASSERT_NE(digest, nullptr);
    // The same XOR undoes the flip, so each case starts from an intact message. The digest
    // comparison gives 101; with the digest restored and the signature value damaged, the reason
    // is 105.
    digest->data[0] ^= 0x01;
    EXPECT_EQ(verify(p7.get(), nullptr), 101);
    digest->data[0] ^= 0x01;
    // A damaged signature value.
    si->enc_digest->data[10] ^= 0x01;
    EXPECT_EQ(verify(p7.get(), nullptr), 105);
    si->enc_digest->data[10] ^= 0x01;
    EXPECT_EQ(verify(p7.get(), nullptr), 0);

    // Without signed attributes the signature covers the content itself and not an attribute set
    // holding its digest.
    Pkcs7Ptr bare(sign("cms", {"-nodetach", "-noattr", "-md", "sha256", "-keyopt", "rsa_padding_mode:pss", "-keyopt",
                               "rsa_pss_saltlen:32"}));
    ASSERT_TRUE(bare);
    EXPECT_EQ(verify(bare.get(), nullptr), 0);
}

TEST_F(ToolkitVerifyPkcs7, EcSigner)
{
    orvane::test::CertSpec spec = orvane::test::certSpec("/CN=Ec Signer", "digitalSignature");
    spec.keyType = "ec:prime256v1";
    const orvane::test::IssuedCert ec = pki_->issue("ecsigner", spec);
    // sign() is tied to signer_, so the EC message is made by a command of its own. No -md is
    // given, so openssl chooses the digest.
    opensslSays({"smime", "-sign", "-binary", "-nodetach", "-in", file("content"), "-signer", ec.certPem, "-inkey",
                 ec.keyPem, "-outform", "DER", "-out", file("ec.der")});
    const std::string der = readFileOrThrow(file("ec.der"));
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
    EXPECT_EQ(verify(p7.get(), nullptr), 0);
}

} // namespace
