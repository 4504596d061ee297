/*
 * Checks the toolkit's calls that read PKCS#7 messages against fixtures made by the openssl
 * command line. The suite set-up builds the certificates and DER files once, and most tests decode
 * them through load(), which queues the handle so that TearDown releases it. The reading calls
 * return a code, 0 for success, and hand their result out through a pointer, so the tests look at
 * both. Handles produced by such calls go through keep() unless the test frees them itself.
 */
#include "ToolkitTestSupport.h"

#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <openssl/pkcs7.h>

#include <string>
#include <vector>

namespace {

using orvane::test::opensslSays;
using orvane::test::OwnedBlob;
using orvane::test::readFileOrThrow;

// Signed, detached, enveloped and certificates-only PKCS#7 made with the
// openssl command line over a root -> intermediate -> leaf chain.
class ToolkitPkcs7Reader : public ::testing::Test {
protected:
    // Order matters here: the intermediate must exist before the leaf it signs, the leaf before
    // the messages, and pki_ before everything, because file() resolves names in its directory.
    static void SetUpTestSuite()
    {
        QZXCryptInitialize();
        pki_ = new orvane::test::TestPki();
        orvane::test::CertSpec interSpec = orvane::test::certSpec("/CN=Reader Inter", "keyCertSign,cRLSign");
        interSpec.extensions = "basicConstraints=critical,CA:TRUE\n";
        inter_ = new orvane::test::IssuedCert(pki_->issue("inter", interSpec));
        second_ = new orvane::test::IssuedCert(pki_->issue("second", orvane::test::certSpec("/CN=Second", "")));
        // The leaf is issued by the intermediate.
        opensslSays({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", file("leaf.key")});
        opensslSays({"req", "-new", "-key", file("leaf.key"), "-subj", "/CN=Reader Leaf", "-out", file("leaf.csr")});
        opensslSays({"x509", "-req", "-in", file("leaf.csr"), "-CA", inter_->certPem, "-CAkey", inter_->keyPem,
                     "-set_serial", "77", "-days", "30", "-out", file("leaf.pem")});
        orvane::test::writeFile(file("content"), "reader content");
        sign("signed.der", {"-nodetach", "-md", "sha256"});
        sign("detached.der", {"-md", "sha256"});
        // The additional -signer and -inkey pair makes openssl write a second SignerInfo, and -md
        // applies to both. The tests rely on the leaf being index 0 and Second index 1.
        sign("two.der", {"-nodetach", "-md", "sha384", "-signer", second_->certPem, "-inkey", second_->keyPem});
        opensslSays({"smime", "-encrypt", "-binary", "-aes128", "-in", file("content"), "-outform", "DER", "-out",
                     file("enveloped.der"), file("leaf.pem")});
        // Any order: the end-entity certificate is in the middle.
        orvane::test::writeFile(
            file("mixed.pem"),
            readFileOrThrow(inter_->certPem) + readFileOrThrow(file("leaf.pem")) + readFileOrThrow(pki_->ca().certPem));
        opensslSays(
            {"crl2pkcs7", "-nocrl", "-certfile", file("mixed.pem"), "-outform", "DER", "-out", file("certs.der")});
    }
    static void TearDownTestSuite()
    {
        delete second_;
        delete inter_;
        delete pki_;
    }
    static std::string file(const std::string& name) { return pki_->dir().file(name); }
    // Runs openssl smime -sign with the leaf as first signer and the intermediate as an extra
    // certificate. The options in extra come last; without -nodetach among them the content stays
    // out of the message.
    static void sign(const std::string& out, std::vector<std::string> extra)
    {
        std::vector<std::string> argv = {
            "smime",  "-sign",          "-binary",   "-in",           file("content"), "-signer", file("leaf.pem"),
            "-inkey", file("leaf.key"), "-certfile", inter_->certPem, "-outform",      "DER",     "-out",
            file(out)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        opensslSays(argv);
    }

    // A PKCS#7 handle over one of the files; freed with the test.
    CryptHandle* load(const std::string& name)
    {
        const std::string der = readFileOrThrow(file(name));
        CryptHandle* handle = nullptr;
        EXPECT_EQ(QZXCrypt_DecodeObject(&handle, QZX_KIND_PKCS7, reinterpret_cast<const unsigned char*>(der.data()),
                                        static_cast<uint32_t>(der.size()), 0, nullptr),
                  0u)
            << name;
        handles_.push_back(handle);
        return handle;
    }
    CryptHandle* keep(CryptHandle* handle)
    {
        handles_.push_back(handle);
        return handle;
    }
    // gtest runs this after a failed ASSERT too, so early returns don't leak queued handles. A
    // message is freed before the certificates and SignerInfos taken from it, which works only
    // while those don't borrow its memory.
    void TearDown() override
    {
        for (CryptHandle* handle : handles_)
            QZXCryptFreeHandle(handle);
    }

    static std::string subjectCn(CryptHandle* cert)
    {
        // The toolkit allocates the text, so it is copied into a string before QZCryptMemFree.
        // With this selector the tests expect the bare name, Reader Leaf, without a CN= prefix; a
        // null text becomes an empty string.
        char* text = nullptr;
        EXPECT_EQ(QZXCrypt_CertGetSubject(cert, 0x10000, &text), 0u);
        std::string cn = text != nullptr ? text : "";
        QZCryptMemFree(text);
        return cn;
    }

    static orvane::test::TestPki* pki_;
    static orvane::test::IssuedCert* inter_;
    static orvane::test::IssuedCert* second_;
    std::vector<CryptHandle*> handles_;
};

orvane::test::TestPki* ToolkitPkcs7Reader::pki_ = nullptr;
orvane::test::IssuedCert* ToolkitPkcs7Reader::inter_ = nullptr;
orvane::test::IssuedCert* ToolkitPkcs7Reader::second_ = nullptr;

TEST_F(ToolkitPkcs7Reader, SignerInfosCountsAndAlgorithms)
{
    // The count separates two cases without signers: signed-data with no SignerInfo gives 0, while
    // enveloped data, which isn't signed-data at all, gives -1. Both return code 0.
    const struct {
        const char* file;
        int32_t count;
    } counts[] = {{"signed.der", 1}, {"two.der", 2}, {"enveloped.der", -1}, {"certs.der", 0}};
    for (const auto& c : counts) {
        int32_t count = 99;
        EXPECT_EQ(QZXCrypt_PKCS7GetSignerInfoCount(load(c.file), &count), 0u);
        EXPECT_EQ(count, c.count) << c.file;
    }

    CryptHandle* two = load("two.der");
    for (int index : {0, 1}) {
        char* name = nullptr;
        ASSERT_EQ(QZXCrypt_SignatureGetAlgorithm(two, 0, index, &name), 0u);
        EXPECT_STREQ(name, "SHA384");
        QZCryptMemFree(name);
        CryptHandle* si = nullptr;
        ASSERT_EQ(QZXCrypt_PKCS7GetSignerInfo(two, index, &si), 0u);
        keep(si);
        EXPECT_EQ(si->kind, QZX_KIND_SIGNER_INFO);
        CryptHandle* cert = nullptr;
        ASSERT_EQ(QZXCrypt_PKCS7GetSignerCertificate(two, index, &cert), 0u);
        EXPECT_EQ(subjectCn(keep(cert)), index == 0 ? "Reader Leaf" : "Second");
    }
    char* name = nullptr;
    // two.der has signers 0 and 1, so 2 is the first index past the end and -1 the last before the
    // start.
    for (int index : {2, -1})
        EXPECT_EQ(QZXCrypt_SignatureGetAlgorithm(two, 0, index, &name), static_cast<uint32_t>(QZX_OUT_OF_RANGE));
    EXPECT_EQ(QZXCrypt_SignatureGetAlgorithm(load("enveloped.der"), 0, 0, &name),
              static_cast<uint32_t>(QZX_NOT_SIGNED));
    CryptHandle* none = nullptr;
    // The codes depend on the call: for the missing index 2 the SignerInfo call reports
    // QZX_NO_SIGNER_INFO, the certificate call QZX_BAD_PKCS7. The shared pointer must still be
    // null after all three failures.
    EXPECT_EQ(QZXCrypt_PKCS7GetSignerInfo(two, 2, &none), static_cast<uint32_t>(QZX_NO_SIGNER_INFO));
    EXPECT_EQ(QZXCrypt_PKCS7GetSignerInfo(load("enveloped.der"), 0, &none), static_cast<uint32_t>(QZX_NO_SIGNER_INFO));
    EXPECT_EQ(QZXCrypt_PKCS7GetSignerCertificate(two, 2, &none), static_cast<uint32_t>(QZX_BAD_PKCS7));
    EXPECT_EQ(none, nullptr);
}

TEST_F(ToolkitPkcs7Reader, ContentAndSignatureValueUnderTheTwoCallRule)
{
    OwnedBlob content;
    ASSERT_EQ(QZXCrypt_PKCS7GetContent(load("signed.der"), &content), 0u);
    EXPECT_EQ(content.str(), "reader content");
    // A zero byte follows the content without being counted: the 14 characters fill data[0] to
    // data[13], and data[14] must be 0. The buffer therefore needs one byte more than length.
    EXPECT_EQ(content.blob.data[content.blob.length], 0);

    CryptBlob detached{0, nullptr};
    EXPECT_EQ(QZXCrypt_PKCS7GetContent(load("detached.der"), &detached), 0u);
    EXPECT_EQ(detached.length, 0u);
    EXPECT_EQ(detached.data, nullptr);
    EXPECT_EQ(QZXCrypt_PKCS7GetContent(load("enveloped.der"), &detached), static_cast<uint32_t>(QZX_BAD_PKCS7));

    CryptHandle* signedData = load("signed.der");
    unsigned char small[16];
    // A buffer that is too small still yields the needed size. The RSA key has 2048 bits, so the
    // signature takes 2048 / 8 = 256 bytes, against the 16 offered.
    CryptBlob tooSmall{sizeof small, small};
    EXPECT_EQ(QZXCrypt_PKCS7GetEncryptedDigest(signedData, 0, &tooSmall), static_cast<uint32_t>(QZX_BUFFER_TOO_SMALL));
    EXPECT_EQ(tooSmall.length, 256u);
    OwnedBlob signature;
    ASSERT_EQ(QZXCrypt_PKCS7GetEncryptedDigest(signedData, 0, &signature), 0u);
    EXPECT_EQ(signature.blob.length, 256u);
    // The signature value is the SignerInfo's, as OpenSSL reads it.
    const std::string der = readFileOrThrow(file("signed.der"));
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    PKCS7* parsed = d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size()));
    const ASN1_OCTET_STRING* value = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(parsed), 0)->enc_digest;
    EXPECT_EQ(signature.str(), std::string(reinterpret_cast<const char*>(value->data), value->length));
    PKCS7_free(parsed);
    EXPECT_EQ(QZXCrypt_PKCS7GetEncryptedDigest(signedData, 1, &tooSmall), static_cast<uint32_t>(QZX_NO_SIGNER_INFO));
}

TEST_F(ToolkitPkcs7Reader, UserCertificateAndChain)
{
    CryptHandle* certs = load("certs.der");
    CryptHandle* user = nullptr;
    ASSERT_EQ(QZXCrypt_PKCS7GetUserCertificate(certs, &user), 0u);
    keep(user);
    EXPECT_EQ(subjectCn(user), "Reader Leaf");

    CryptHandle* chain = nullptr;
    ASSERT_EQ(QZXCrypt_PKCS7GetCertChain(load("signed.der"), &chain), 0u);
    keep(chain);
    int32_t count = 9;
    EXPECT_EQ(QZXCrypt_PKCS7GetSignerInfoCount(chain, &count), 0u);
    EXPECT_EQ(count, 0);
    OwnedBlob der;
    ASSERT_EQ(QZXCrypt_EncodeObject(chain, QZX_KIND_PKCS7, &der, 0, nullptr), 0u);
    orvane::test::writeFile(file("chain.der"), der.str());
    const std::string listed = opensslSays({"pkcs7", "-inform", "DER", "-in", file("chain.der"), "-print_certs"});
    // The search text must match the way the openssl tool prints names, spaces around the equals
    // sign included. Reader Inter got into signed.der through -certfile in sign().
    EXPECT_NE(listed.find("CN = Reader Leaf"), std::string::npos) << listed;
    EXPECT_NE(listed.find("CN = Reader Inter"), std::string::npos) << listed;

    CryptHandle* none = nullptr;
    EXPECT_EQ(QZXCrypt_PKCS7GetUserCertificate(load("enveloped.der"), &none), static_cast<uint32_t>(QZX_BAD_PKCS7));
    EXPECT_EQ(QZXCrypt_PKCS7GetCertChain(load("enveloped.der"), &none), static_cast<uint32_t>(QZX_BAD_PKCS7));
    EXPECT_EQ(none, nullptr);
}

TEST_F(ToolkitPkcs7Reader, CertificatesOutliveTheirPkcs7)
{
    const std::string der = readFileOrThrow(file("signed.der"));
    CryptHandle* p7 = nullptr;
    // Decoded by hand and not through load(), because the message is freed in the middle of the
    // test and TearDown would free it a second time.
    ASSERT_EQ(QZXCrypt_DecodeObject(&p7, QZX_KIND_PKCS7, reinterpret_cast<const unsigned char*>(der.data()),
                                    static_cast<uint32_t>(der.size()), 0, nullptr),
              0u);
    CryptHandle* signer = nullptr;
    CryptHandle* user = nullptr;
    ASSERT_EQ(QZXCrypt_PKCS7GetSignerCertificate(p7, 0, &signer), 0u);
    ASSERT_EQ(QZXCrypt_PKCS7GetUserCertificate(p7, &user), 0u);
    // From here on the certificates have to live on their own data; if they borrowed from the
    // message, the subject reads below would touch freed memory.
    QZXCryptFreeHandle(p7);
    EXPECT_EQ(subjectCn(signer), "Reader Leaf");
    EXPECT_EQ(subjectCn(user), "Reader Leaf");
    QZXCryptFreeHandle(signer);
    QZXCryptFreeHandle(user);
}

TEST_F(ToolkitPkcs7Reader, HandleChecks)
{
    // Drops traces left by earlier calls, so the text taken after the next call belongs to it.
    // take() also empties the record, which the final check for an empty string relies on.
    orvane::test::Traces::take();
    int32_t count = 0;
    EXPECT_EQ(QZXCrypt_PKCS7GetSignerInfoCount(nullptr, &count), static_cast<uint32_t>(QZX_BAD_ARGUMENT));
    EXPECT_NE(orvane::test::Traces::take().find("QZXCrypt_PKCS7GetSignerInfoCount hSignature is NULL"),
              std::string::npos);
    CryptHandle* cert = nullptr;
    ASSERT_EQ(QZXCrypt_PKCS7GetSignerCertificate(load("signed.der"), 0, &cert), 0u);
    keep(cert);
    CryptHandle* none = nullptr;
    EXPECT_EQ(QZXCrypt_PKCS7GetCertChain(cert, &none), static_cast<uint32_t>(QZX_KIND_MISMATCH));
    EXPECT_NE(orvane::test::Traces::take().find("hCerts type mismatch"), std::string::npos);
    EXPECT_EQ(QZXCrypt_PKCS7GetContent(load("signed.der"), nullptr), static_cast<uint32_t>(QZX_BAD_ARGUMENT));
    EXPECT_EQ(orvane::test::Traces::take(), "");
}

} // namespace
