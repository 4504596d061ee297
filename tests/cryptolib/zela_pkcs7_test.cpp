// PKCS#7 verification and enveloping through the exports, against messages
// of the openssl command line and back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "api/zela_api.h"
#include "engine/pkcs7_msg.h"
#include "support/test_pki.h"
#include "zela_pkcs7_util.h"
#include "zela_test_util.h"

namespace orvane::test {
namespace {

// Feeds messages made by openssl to the library's verification and opens the library's envelopes
// with openssl. ZELA_VerifyPKCS7 and ZELA_CertEncrypt return a code and keep their results in the
// library, where getters read them; a refused call sets the error code and text but leaves the
// earlier result in place, and two tests check just that. interPKCS7Verify is the engine call with
// output pointers instead, and it also takes detached data. The sample text ends in non-ASCII
// bytes, so a step that altered them would show in the comparisons.
const std::string kData = "Orvane verifies this: \xe4\xb8\xad\xe6\x96\x87";

class ZelaPkcs7Test : public ZelaTest {
protected:
    // No test here logs in to a token, so the OpenSSL tables have to be loaded explicitly before
    // the first message is parsed.
    void SetUp() override { loadCryptoTables(); }

    // The name serves both as the subject's CN and as the label the certificate is issued under,
    // so each test uses a different one per certificate. The key type matters only to the test
    // that needs a key unable to receive an envelope.
    IssuedCert issue(const std::string &name, const std::string &keyUsage, const std::string &keyType = "rsa:1024")
    {
        CertSpec s = certSpec("/C=TW/O=Example/CN=" + name, keyUsage);
        s.keyType = keyType;
        return pki.issue(name, s);
    }

    std::string file(const std::string &name) const { return pki.dir().file(name); }

    // openssl smime's signed message (DER) over the content.
    std::string smimeSign(const IssuedCert &signer, const std::string &content,
                          const std::vector<std::string> &extra = {"-nodetach"})
    {
        // Each call overwrites the same files. The message is returned as bytes, so earlier ones
        // stay usable, while the content file keeps the text of the last call.
        const std::string out = file("signed.der");
        // -binary stops openssl from turning line ends into the mail form, so the signed bytes are
        // exactly the content.
        std::vector<std::string> argv = {"openssl",  "smime",
                                         "-sign",    "-binary",
                                         "-outform", "DER",
                                         "-signer",  signer.certPem,
                                         "-inkey",   signer.keyPem,
                                         "-in",      writeFile(file("content"), content),
                                         "-out",     out};
        // The extra options go last and can add a second -signer and -inkey pair. An empty list
        // drops -nodetach, and openssl then leaves the content out of the message.
        argv.insert(argv.end(), extra.begin(), extra.end());
        runChecked(argv);
        return readFileOrThrow(out);
    }

    // The verified-certificate getters agree with the openssl command line.
    void expectVerifiedSigner(const IssuedCert &signer)
    {
        const OpensslTexts want = opensslTexts(signer.certDer);
        EXPECT_EQ(fileBase64(signer.certDer), ZELA_GetVerifiedCertB64());
        EXPECT_EQ(want.subject, ZELA_GetVerifiedCertSubject());
        EXPECT_EQ(want.issuer, ZELA_GetVerifiedCertIssuer());
        EXPECT_EQ(want.serial, ZELA_GetVerifiedCertSerial());
        EXPECT_EQ(want.notBefore, ZELA_GetVerifiedCertNotBefore());
        EXPECT_EQ(want.notAfter, ZELA_GetVerifiedCertNotAfter());
    }

    TestPki pki;
};

TEST_F(ZelaPkcs7Test, VerifiesOpensslMessagesAndReportsTheSigner)
{
    const IssuedCert user = issue("Signer", "digitalSignature,nonRepudiation");
    // With and without authenticated attributes; signed by an issued
    // certificate and by the self-signed CA: no chain is checked either way.
    const struct {
        // The second case also switches to SHA-1, so the digest has to be taken from the message
        // and cannot be assumed.
        const IssuedCert &signer;
        std::vector<std::string> extra;
    } cases[] = {
        {user, {"-nodetach"}},
        {user, {"-nodetach", "-noattr", "-md", "sha1"}},
        {pki.ca(), {"-nodetach"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.extra.size());
        const std::string message = smimeSign(c.signer, kData, c.extra);
        ASSERT_EQ(0, ZELA_VerifyPKCS7(base64(message).c_str())) << ZELA_GetErrorMsg();
        EXPECT_EQ(0, ZELA_GetErrorCode());
        // Stops the test on a null result, because the next line compares the pointer as a C
        // string.
        ASSERT_NE(nullptr, ZELA_GetVerifiedContent());
        EXPECT_EQ(base64(kData), ZELA_GetVerifiedContent());
        expectVerifiedSigner(c.signer);
    }
}

TEST_F(ZelaPkcs7Test, RefusedMessagesKeepTheEarlierResult)
{
    const IssuedCert signer = issue("Signer", "digitalSignature,nonRepudiation");
    const IssuedCert second = issue("Second", "digitalSignature,nonRepudiation");
    // Without attributes the signature covers the content directly, and its bytes are the last
    // ones of the message; the edits below rely on that.
    const std::string good = smimeSign(signer, kData, {"-nodetach", "-noattr"});
    ASSERT_EQ(0, ZELA_VerifyPKCS7(base64(good).c_str()));

    std::string changedContent = good;
    // Turns the first letter 'O' (0x4F) into 'N' (0x4E). The length stays the same, so the message
    // still parses and only the signature check can fail.
    changedContent[changedContent.find(kData)] ^= 0x01;
    std::string changedSignature = good;
    changedSignature.back() ^= 0x01;
    const std::string twoSigners =
        smimeSign(signer, kData, {"-nodetach", "-signer", second.certPem, "-inkey", second.keyPem});
    const std::string detached = smimeSign(signer, kData, {});
    // Encrypts the content file left by the last smimeSign call. An enveloped message has no
    // signers, so it parses but fails when they are asked for.
    runChecked({"openssl", "smime", "-encrypt", "-des3", "-binary", "-outform", "DER", "-in", file("content"), "-out",
                file("enveloped.der"), second.certPem});
    const std::string enveloped = readFileOrThrow(file("enveloped.der"));

    // Most cases share the code 0x900F, so the message is what shows which step refused the input.
    // QUJD is valid base64 for ABC and gets as far as the PKCS#7 parser, while a single character
    // is turned down as bad input before that. The isNull flag is there because a std::string
    // cannot hold a null pointer.
    const struct {
        std::string text;
        bool isNull;
        int code;
        const char *message;
    } cases[] = {
        {"", true, 0x9024, "input base64p7signdata error!!"},
        {"A", false, 0x9024, "input base64p7signdata error!!"},
        {"QUJD", false, 0x900F, "openssl d2i_PKCS7 error!!"},
        {"not base64 at all", false, 0x900F, "openssl d2i_PKCS7 error!!"},
        {base64(changedContent), false, 0x900F, "verify error!!"},
        {base64(changedSignature), false, 0x900F, "verify error!!"},
        {base64(twoSigners), false, 0x900F, "openssl sk_PKCS7_SIGNER_INFO_num error!!"},
        {base64(enveloped), false, 0x900F, "openssl PKCS7_get_signer_info error!!"},
        {base64(detached), false, 0x900F, "openssl PKCS7_dataDecode error!!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.code, ZELA_VerifyPKCS7(c.isNull ? nullptr : c.text.c_str()));
        EXPECT_EQ(c.code, ZELA_GetErrorCode());
        EXPECT_STREQ(c.message, ZELA_GetErrorMsg());
        // Still the result of the good message verified before the loop, however far the refused
        // one got.
        EXPECT_EQ(base64(kData), ZELA_GetVerifiedContent());
        expectVerifiedSigner(signer);
    }
}

TEST_F(ZelaPkcs7Test, EngineVerifiesDetachedDataAndHandsOutContentAndSigner)
{
    const IssuedCert signer = issue("Signer", "digitalSignature,nonRepudiation");
    const std::string detached = base64(smimeSign(signer, kData, {}));
    const std::string attached = base64(smimeSign(signer, kData));
    // A certificate that did not issue the signer's: passing it as the CA does not make the
    // verification fail.
    const std::string otherCa = fileBase64(issue("Other", "").certDer);

    char *signerText = nullptr;
    // The 1 goes with detached messages, whose data the caller supplies. Outputs that are not
    // wanted may be null.
    ASSERT_EQ(0, interPKCS7Verify(detached.c_str(), otherCa.c_str(), nullptr, 1, ucharsOf(kData),
                                  static_cast<int>(kData.size()), nullptr, nullptr, &signerText));
    EXPECT_EQ(fileBase64(signer.certDer), takeText(signerText));

    unsigned char *content = nullptr;
    int contentLength = -1;
    ASSERT_EQ(0,
              interPKCS7Verify(attached.c_str(), nullptr, nullptr, 0, nullptr, 0, &content, &contentLength, nullptr));
    // Fatal on a mismatch, because the length is used as an index below.
    ASSERT_EQ(static_cast<int>(kData.size()), contentLength);
    EXPECT_EQ(kData, std::string(reinterpret_cast<char *>(content), kData.size()));
    // Two zero bytes follow the content and are not counted in the length.
    EXPECT_EQ(0, content[contentLength]);
    EXPECT_EQ(0, content[contentLength + 1]);
    // The content buffer belongs to the caller and is released with free.
    std::free(content);

    const std::string other = "other data";
    // An unrelated CA is accepted above, but one that does not decode to a certificate is refused
    // even though data and signature match.
    const struct {
        const char *ca;
        const unsigned char *data;
        int length;
        int code;
        const char *message;
    } cases[] = {
        {nullptr, ucharsOf(other), static_cast<int>(other.size()), 0x900F, "verify error!!"},
        {nullptr, nullptr, 0, 0x9024, "input src data error!!"},
        {"###", ucharsOf(kData), static_cast<int>(kData.size()), 0x900F, "d2i_X509 ucax509Cert error!!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.code,
                  interPKCS7Verify(detached.c_str(), c.ca, nullptr, 1, c.data, c.length, nullptr, nullptr, nullptr));
        EXPECT_STREQ(c.message, getErrMsg());
    }
}

TEST_F(ZelaPkcs7Test, EnvelopeOpensWithOpensslForAnyKeyUsage)
{
    // Key usage is not looked at: a signing-only certificate is a recipient too.
    const IssuedCert crypt = issue("Crypt", "keyEncipherment,dataEncipherment");
    const IssuedCert sign = issue("Sign", "digitalSignature");
    for (const IssuedCert *recipient : {&crypt, &sign}) {
        // Triple DES pads to whole 8-byte blocks and adds a full block when the size already fits:
        // 1 becomes 8 bytes, 1000 becomes 1008 and 3000 becomes 3008. The largest stays below the
        // 4096-byte limit on the message.
        for (const std::size_t size : {std::size_t{1}, std::size_t{1000}, std::size_t{3000}}) {
            SCOPED_TRACE(size);
            const std::string data = randomText(size);
            ASSERT_EQ(0,
                      ZELA_CertEncrypt(fileBase64(recipient->certDer).c_str(), ucharsOf(data), static_cast<int>(size)));
            EXPECT_EQ(0, ZELA_GetErrorCode());
            const std::string message = writeFile(file("env.der"), unbase64(ZELA_GetCertEncryptedData()));
            // The data is random bytes, so -binary is needed here to get them back unchanged.
            runChecked({"openssl", "smime", "-decrypt", "-binary", "-inform", "DER", "-in", message, "-recip",
                        recipient->certPem, "-inkey", recipient->keyPem, "-out", file("opened")});
            EXPECT_EQ(data, readFileOrThrow(file("opened")));
            // Opening the message does not show which algorithms it uses, so the printed structure
            // is searched for the content cipher and the key transport.
            const std::string printed =
                runChecked({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", message});
            EXPECT_NE(std::string::npos, printed.find("des-ede3-cbc")) << printed;
            EXPECT_NE(std::string::npos, printed.find("rsaEncryption")) << printed;
        }
    }
}

TEST_F(ZelaPkcs7Test, RefusedEnvelopesKeepTheEarlierResult)
{
    const IssuedCert crypt = issue("Crypt", "keyEncipherment,dataEncipherment");
    // The certificate itself parses, but an elliptic curve key cannot take the RSA-wrapped content
    // key, so the refusal comes only when the recipient is added.
    const IssuedCert ec = issue("Ec", "keyAgreement", "ec:prime256v1");
    const std::string cert = fileBase64(crypt.certDer);
    ASSERT_EQ(0, ZELA_CertEncrypt(cert.c_str(), ucharsOf(kData), static_cast<int>(kData.size())));
    // Copied into a string, so the comparison does not depend on the library's own buffer.
    const std::string earlier = ZELA_GetCertEncryptedData();
    // Beyond what fits 4096 bytes of DER.
    const std::string large(4000, 'x');
    const std::string ecCert = fileBase64(ec.certDer);
    const struct {
        const char *cert;
        const std::string &data;
        // Kept apart from the data so that a negative length can be passed; a 4 encrypts only the
        // first four bytes.
        int length;
        int code;
        const char *message;
    } cases[] = {
        {nullptr, kData, 4, 0x9024, "input para error!!"},
        {cert.c_str(), kData, -1, 0x9024, "input para error!!"},
        {"QUJD", kData, 4, 0x8012, "openssl d2i_X509 error!!"},
        {ecCert.c_str(), kData, 4, 0x8012, "openssl PKCS7_add_recipient error!!"},
        {cert.c_str(), large, static_cast<int>(large.size()), 0x9024, "input para error!!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.code, ZELA_CertEncrypt(c.cert, ucharsOf(c.data), c.length));
        EXPECT_EQ(c.code, ZELA_GetErrorCode());
        EXPECT_STREQ(c.message, ZELA_GetErrorMsg());
        // Also holds for the refusals that come after the arguments were accepted, such as the one
        // at the recipient step.
        EXPECT_EQ(earlier, ZELA_GetCertEncryptedData());
    }
}

} // namespace
} // namespace orvane::test
