// Token type 1 after login: the file's certificate is selected, signatures
// are made with its key (checked with the openssl command line), and the
// session key unwraps with it.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/rand.h>

#include <string>

#include "engine/tdes.h"
#include "pfx_test_util.h"
#include "support/test_pki.h"
#include "zela_test_util.h"

namespace orvane::test {
namespace {

// Runs the library with a PKCS#12 file in place of a card and checks its output with openssl.
// SetUp issues a certificate from the test CA, packs it with its key into the file, extracts the
// public key for later checks and switches the token type. The tests then depend on one order:
// ZELA_Login opens the file with its password, the signing, selecting and unwrapping calls work on
// what that login loaded, and ZELA_Logout takes it away again. Signatures stay in the library and
// are fetched as base64 through getters once the signing call has returned 0.
class ZelaPkcs12SignTest : public ZelaTest {
protected:
    void SetUp() override
    {
        // The key usage covers signing and encipherment but leaves out nonRepudiation, so one
        // certificate serves the signing, unwrapping and any-usage tests.
        user_ = pki_.issue(
            "user", certSpec("/C=TW/O=Orvane Test/CN=File User", "digitalSignature,keyEncipherment,dataEncipherment"));
        pfx_ = pki_.makePfx("user", user_, "secret", true);
        pub_ = pki_.dir().file("user.pub");
        runChecked({"openssl", "x509", "-in", user_.certPem, "-noout", "-pubkey", "-out", pub_});
        // A fatal failure here keeps the test body from running, so no test goes on with another
        // token type.
        ASSERT_EQ(0, ZELA_SetTokenType(1, ""));
    }

    std::string file(const std::string &name) const { return pki_.dir().file(name); }

    // openssl pkeyutl's verification of a signature over a digest.
    void verifyDigestSignature(const std::string &digest, const std::string &signatureB64, const char *md)
    {
        writeFile(file("digest.bin"), digest);
        // The library hands signatures out as base64, while pkeyutl reads the raw bytes.
        writeFile(file("sig.bin"), asString(decodeBase64(signatureB64)));
        // pkeyutl takes its input as a finished digest and does not hash it again. The digest
        // option names the algorithm expected inside the signature's padding, so a SHA-1 signature
        // fails when checked as sha256.
        runChecked({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pub_, "-in", file("digest.bin"), "-sigfile",
                    file("sig.bin"), "-pkeyopt", std::string("digest:") + md});
    }

    static std::string digestOf(const std::string &data, const EVP_MD *md)
    {
        // Sized for the longest digest; the returned string holds just the raw bytes written, 20
        // for SHA-1 and 32 for SHA-256.
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(data.data(), data.size(), out, &length, md, nullptr);
        return std::string(reinterpret_cast<char *>(out), length);
    }

    static const unsigned char *bytes(const std::string &text)
    {
        // Only a view into the string: the pointer is good while the string lives and is not
        // changed.
        return reinterpret_cast<const unsigned char *>(text.data());
    }

    TestPki pki_;
    IssuedCert user_;
    std::string pfx_;
    std::string pub_;
};

TEST_F(ZelaPkcs12SignTest, SigningNeedsAnOpenFile)
{
    const std::string data = "data";
    // Signing and selecting share the code 0x806D before a login; only the message tells them
    // apart.
    EXPECT_EQ(0x806D, ZELA_SignPKCS7(bytes(data), 4));
    EXPECT_STREQ("no pkcs12Cert_NoCert!!", ZELA_GetErrorMsg());
    EXPECT_EQ(0x806D, ZELA_SelectCert(1));
    EXPECT_STREQ("No PKCS12 Cert!", ZELA_GetErrorMsg());

    ASSERT_EQ(0, ZELA_Login("secret", pfx_.c_str()));
    EXPECT_EQ(2, ZELA_GetCardStatus());
    EXPECT_EQ(0, ZELA_SignPKCS7(bytes(data), 4));
    // With the file open, bad arguments get their own code, so these calls show the argument check
    // and not a lost login.
    EXPECT_EQ(0x9024, ZELA_SignPKCS7(nullptr, 4));
    EXPECT_EQ(0x9024, ZELA_SignPKCS7(bytes(data), 0));
    ASSERT_EQ(0, ZELA_Logout());
    EXPECT_EQ(0x806D, ZELA_SignPKCS7(bytes(data), 4));
    EXPECT_STREQ("no pkcs12Cert_NoCert!!", ZELA_GetErrorMsg());
    // After logout the two signing calls name different gaps: PKCS#7 misses the certificate
    // (0x806D), PKCS#1 the key (0x806F).
    EXPECT_EQ(0x806F, ZELA_SignPKCS1(bytes(data), 4));
    EXPECT_STREQ("no pkcs12Cert_NoKey!!", ZELA_GetErrorMsg());

    // A path longer than the path field is refused, not cut.
    const std::string longPath = "/" + std::string(1023, 'p');
    EXPECT_EQ(0x8064, ZELA_Login("secret", longPath.c_str()));
    EXPECT_STREQ("PKCS12 File Path Error!", ZELA_GetErrorMsg());
}

TEST_F(ZelaPkcs12SignTest, SelectionShowsTheFileCertificateForAnyUsage)
{
    ASSERT_EQ(0, ZELA_Login("secret", pfx_.c_str()));
    const OpensslTexts expected = opensslTexts(user_.certDer);
    // On a token, usage 1 passes over a certificate without nonRepudiation; the file's certificate
    // lacks it too and is still selected.
    for (const int usage : {2, 1}) {
        SCOPED_TRACE(usage);
        ASSERT_EQ(0, ZELA_SelectCert(usage));
        EXPECT_EQ(fileBase64(user_.certDer), ZELA_GetSelectedCertB64());
        EXPECT_EQ(expected.subject, ZELA_GetSelectedCertSubject());
        EXPECT_STREQ("File User", ZELA_GetSelectedCertCN());
        EXPECT_EQ(expected.fingerprint, ZELA_GetCertFinger());
    }
    EXPECT_EQ(0, SelectCertAll(1));
}

TEST_F(ZelaPkcs12SignTest, SignaturesVerifyWithOpenssl)
{
    ASSERT_EQ(0, ZELA_Login("secret", pfx_.c_str()));
    const std::string data(1024, 'd');

    ASSERT_EQ(0, ZELA_SignPKCS7(bytes(data), static_cast<int>(data.size())));
    EXPECT_STREQ("", ZELA_GetErrorMsg());
    writeFile(file("p7.der"), asString(decodeBase64(ZELA_GetPKCS7Data())));
    // No content file is passed, so this succeeds only if the message carries the data itself, and
    // -CAfile makes openssl check the chain up to the test CA as well.
    runChecked({"openssl", "cms", "-verify", "-inform", "DER", "-in", file("p7.der"), "-CAfile", pki_.ca().certPem,
                "-out", file("content")});
    EXPECT_EQ(data, readFile(file("content")));

    ASSERT_EQ(0, ZELA_SignPKCS1(bytes(data), static_cast<int>(data.size())));
    // ZELA_SignPKCS1 gets the plain data and hashes it with SHA-256 itself, so the expected digest
    // is computed here independently.
    verifyDigestSignature(digestOf(data, EVP_sha256()), ZELA_GetPKCS1Data(), "sha256");

    for (const EVP_MD *md : {EVP_sha1(), EVP_sha256()}) {
        const std::string digest = digestOf(data, md);
        SCOPED_TRACE(digest.size());
        // ZELA_SignHashPKCS1 is given no algorithm name, only a length: 20 bytes must come out as
        // a SHA-1 signature and 32 bytes as a SHA-256 one.
        const char *name = digest.size() == 20 ? "sha1" : "sha256";
        ASSERT_EQ(0, ZELA_SignHashPKCS1(bytes(digest), static_cast<int>(digest.size())));
        verifyDigestSignature(digest, ZELA_GetPKCS1Data(), name);
    }

    // The exported-only helpers: a detached PKCS#7 with its certificate,
    // and a SHA-1 digest signed with a caller's key.
    char *message = nullptr;
    char *cert = nullptr;
    ASSERT_EQ(0, pkcs12PKCS7Sign(bytes(data), 1, static_cast<int>(data.size()), &message, &cert));
    EXPECT_EQ(fileBase64(user_.certDer), takeText(cert));
    writeFile(file("detached.der"), asString(decodeBase64(takeText(message))));
    writeFile(file("data.bin"), data);
    // The data comes from its own file because the message leaves it out. -noverify skips the
    // chain check but not the signature check, and the signer certificate has to be found in the
    // message.
    runChecked({"openssl", "cms", "-verify", "-inform", "DER", "-in", file("detached.der"), "-content",
                file("data.bin"), "-noverify", "-out", file("detached-content")});

    BIO *keyFile = BIO_new_file(user_.keyPem.c_str(), "r");
    const PkeyPtr key(PEM_read_bio_PrivateKey(keyFile, nullptr, nullptr, nullptr));
    BIO_free(keyFile);
    const std::string sha1 = digestOf(data, EVP_sha1());
    // Room for a signature of an RSA key of up to 4096 bits; the call sets the length really used.
    unsigned char signature[512];
    unsigned int length = 0;
    // Success is 1 and failure 0 here, the reverse of the ZELA_ functions.
    ASSERT_EQ(1, PKCS12_sign_sha1hashed(bytes(sha1), signature, &length, key.get()));
    verifyDigestSignature(sha1, base64Of(signature, length), "sha1");
    EXPECT_EQ(0, PKCS12_sign_sha1hashed(bytes(sha1), signature, &length, nullptr));
}

TEST_F(ZelaPkcs12SignTest, SessionKeyUnwrapsWithTheFileKey)
{
    ASSERT_EQ(0, ZELA_Login("secret", pfx_.c_str()));
    unsigned char key[24];
    ASSERT_EQ(1, RAND_bytes(key, sizeof key));
    writeFile(file("key.bin"), std::string(reinterpret_cast<char *>(key), sizeof key));
    runChecked({"openssl", "pkeyutl", "-encrypt", "-certin", "-inkey", user_.certPem, "-in", file("key.bin"), "-out",
                file("key.wrapped"), "-pkeyopt", "rsa_padding_mode:pkcs1"});
    const std::string wrapped = fileBase64(file("key.wrapped"));
    const std::string der = readFile(user_.certDer);
    // d2i_X509 moves the pointer past what it parsed, so it gets a copy and der must outlive the
    // call.
    const unsigned char *p = bytes(der);
    const X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    unsigned char *serial = nullptr;
    // With a null output pointer OpenSSL allocates the buffer, which is why it is freed below. The
    // bytes are the whole DER INTEGER, tag and length included, not just the number.
    const int serialLength = i2d_ASN1_INTEGER(X509_get0_serialNumber(x509.get()), &serial);
    const std::string serialText = base64Of(serial, static_cast<std::size_t>(serialLength));
    OPENSSL_free(serial);

    // The input is the wrapped key and the certificate's serial, both base64, joined by '@', a
    // character base64 does not use.
    ASSERT_EQ(0, pkcs12Decrypt3DesKey((wrapped + "@" + serialText).c_str())) << getErrMsg();
    // The session key now wraps back out as the same 24 bytes.
    char *rewrapped = nullptr;
    ASSERT_EQ(0, Encrypt3DesKey(fileBase64(user_.certDer).c_str(), &rewrapped));
    const std::string text = takeText(rewrapped);
    // Encrypt3DesKey returns text of the same form, so only the part before '@' is the wrapped
    // key.
    writeFile(file("re.wrapped"), asString(decodeBase64(text.substr(0, text.find('@')))));
    runChecked({"openssl", "pkeyutl", "-decrypt", "-inkey", user_.keyPem, "-in", file("re.wrapped"), "-out",
                file("key.back"), "-pkeyopt", "rsa_padding_mode:pkcs1"});
    EXPECT_EQ(std::string(reinterpret_cast<char *>(key), sizeof key), readFile(file("key.back")));

    // A foreign serial (02 01 07 is the INTEGER 7) gives 0x806E, an empty or absent one 0x8071.
    // The last entry has the right serial but only 8 bytes, which are no wrapped key, and gives
    // 0x8070.
    const struct {
        std::string text;
        int code;
    } refusals[] = {
        {wrapped + "@" + base64Of(reinterpret_cast<const unsigned char *>("\x02\x01\x07"), 3), 0x806E},
        {wrapped + "@", 0x8071},
        {wrapped, 0x8071},
        {base64Of(key, 8) + "@" + serialText, 0x8070},
    };
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(r.code, pkcs12Decrypt3DesKey(r.text.c_str()));
    }
    ASSERT_EQ(0, ZELA_Logout());
    // The text that unwrapped before is refused now, since the private key went with the logout.
    EXPECT_EQ(0x806D, pkcs12Decrypt3DesKey((wrapped + "@" + serialText).c_str()));
}

} // namespace
} // namespace orvane::test
