// Software-key requests of the PFX library, checked with the openssl
// command line: signature and digest, the encrypted key file, the pass
// phrase setting and the refusals.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <optional>
#include <string>

#include "pfx_test_util.h"

namespace orvane::test {
namespace {

// Makes requests with the library and lets openssl judge them: the PKI's requestFile turns the
// library's Base64 into a file, and requestDigest or a direct openssl call reads it.
class PfxRequestTest : public PfxTest {
protected:
    // The request's signature digest as `openssl req -text` names it.
    std::string requestDigest(const std::string &requestPem)
    {
        const std::string text = runChecked({"openssl", "req", "-in", requestPem, "-noout", "-text"});
        const std::string key = "Signature Algorithm: ";
        const std::size_t at = text.find(key);
        // Cuts from behind the label to the end of that line: "Signature Algorithm:
        // sha256WithRSAEncryption" gives "sha256WithRSAEncryption".
        return text.substr(at + key.size(), text.find('\n', at) - at - key.size());
    }

    PfxPki pki_;
};

TEST_F(PfxRequestTest, RequestsVerifyWithTheDigestOfTheirKeySize)
{
    const std::string cn = "王小明 Request";
    const struct {
        int bits;
        const char *digest;  // PFX_MakePKCS102
        const char *digest1; // PFX_MakePKCS10
    } cases[] = {
        {2048, "sha256WithRSAEncryption", "sha256WithRSAEncryption"},
        {3072, "sha384WithRSAEncryption", "sha256WithRSAEncryption"},
        {4096, "sha512WithRSAEncryption", "sha384WithRSAEncryption"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        // ASSERT, because the checks that follow would otherwise read the request of an earlier
        // call.
        ASSERT_EQ(0, PFX_MakePKCS102(cn.c_str(), c.bits, keyFolder_.c_str()));
        EXPECT_EQ(0, PFX_getErrorCode());
        EXPECT_STREQ("", PFX_getErrorMsg());
        const std::string request = pki_.requestFile(PFX_getBase64PKCS10(), "req2");
        runChecked({"openssl", "req", "-in", request, "-noout", "-verify"});
        EXPECT_EQ(c.digest, requestDigest(request));
        const std::string subject =
            runChecked({"openssl", "req", "-in", request, "-noout", "-subject", "-nameopt", "utf8,sep_comma_plus"});
        EXPECT_EQ("subject=CN=" + cn + "\n", subject);
        const std::string bits = runChecked({"openssl", "req", "-in", request, "-noout", "-text"});
        EXPECT_NE(std::string::npos, bits.find("(" + std::to_string(c.bits) + " bit)"));
        EXPECT_NE(std::string::npos, bits.find("Exponent: 65537"));

        // The call without a key folder has its own digest choice: a 3072-bit key signs with
        // SHA-256 here and with SHA-384 above.
        ASSERT_EQ(0, PFX_MakePKCS10(cn.c_str(), c.bits));
        const std::string request1 = pki_.requestFile(PFX_getBase64PKCS10(), "req1");
        runChecked({"openssl", "req", "-in", request1, "-noout", "-verify"});
        EXPECT_EQ(c.digest1, requestDigest(request1));
    }
}

TEST_F(PfxRequestTest, KeyFileIsNamedByThePublicKeyAndEncryptedWithTheSetting)
{
    ASSERT_EQ(0, PFX_MakePKCS102("Key File", 2048, keyFolder_.c_str()));
    const std::string request = pki_.requestFile(PFX_getBase64PKCS10(), "req");
    // The second argument is true for a request and false for a certificate; both lead to the same
    // key file, as the name depends on the public key.
    const std::string keyFile = keyFileOf(request, true);
    ASSERT_TRUE(fileExists(keyFile)) << keyFile;
    EXPECT_EQ(0600u, modeOf(keyFile));

    // The key opens with the setting's pass phrase and is the request's key.
    const std::string keyModulus = runChecked(
        {"openssl", "rsa", "-in", keyFile, "-passin", std::string("pass:") + kTestPassphrase, "-noout", "-modulus"});
    const std::string requestModulus = runChecked({"openssl", "req", "-in", request, "-noout", "-modulus"});
    // Both outputs are compared from "Modulus=" on, so that anything printed before it does not
    // count.
    EXPECT_EQ(requestModulus.substr(requestModulus.find("Modulus=")), keyModulus.substr(keyModulus.find("Modulus=")));
    // runProcess returns the exit status, which is needed here because the command has to fail.
    EXPECT_NE(0, runProcess({"openssl", "pkey", "-in", keyFile, "-passin", "pass:wrong", "-noout"}).status);

    const std::string structure = runChecked({"openssl", "asn1parse", "-in", keyFile});
    for (const char *expected : {"PBES2", "PBKDF2", "aes-128-cbc", "INTEGER           :0800"}) // 2048
        EXPECT_NE(std::string::npos, structure.find(expected)) << expected << "\n" << structure;
    // PBKDF2 uses HMAC with SHA-1 by default, and DER omits a default value, so no digest name may
    // appear here.
    EXPECT_EQ(std::string::npos, structure.find("hmacWithSHA256")) << structure;
}

TEST_F(PfxRequestTest, MissingPassPhraseIsMadeOnceAtRandom)
{
    const std::string setting = settingsDir() + "/pfx-key-passphrase";
    // The whole folder goes, so the library has to make the folder as well as the setting, with
    // the modes checked below.
    runChecked({"rm", "-rf", settingsDir()});
    ASSERT_EQ(0, PFX_MakePKCS102("First Use", 2048, keyFolder_.c_str()));
    ASSERT_TRUE(fileExists(setting));
    EXPECT_EQ(0600u, modeOf(setting));
    EXPECT_EQ(0700u, modeOf(settingsDir()));
    const std::string made = readFile(setting);
    // 32 characters and a newline. The newline is not part of the pass phrase, which is why the
    // last command passes the first 32 characters.
    ASSERT_EQ(33u, made.size());
    EXPECT_NE(kTestPassphrase + std::string("\n"), made);

    // The second request uses the same value, and the key file opens with it.
    ASSERT_EQ(0, PFX_MakePKCS102("Second Use", 2048, keyFolder_.c_str()));
    EXPECT_EQ(made, readFile(setting));
    const std::string keyFile = keyFileOf(pki_.requestFile(PFX_getBase64PKCS10(), "req"), true);
    runChecked({"openssl", "pkey", "-in", keyFile, "-passin", "pass:" + made.substr(0, 32), "-noout"});
}

// A request that dies while it writes the new pass phrase (here: past its
// file size limit, at the first byte) leaves no setting behind, so the next
// request makes the setting and succeeds.
TEST_F(PfxRequestTest, AWriterDyingMidwayLeavesNoSetting)
{
    const std::string setting = settingsDir() + "/pfx-key-passphrase";
    runChecked({"rm", "-rf", settingsDir()});
    // Runs in a child, since the limits would stay in force for the rest of the test process and
    // the signal ends whoever writes.
    const std::optional<int> writer = runInChild([&] {
        // Used for both limits: no core file is left behind, and the first byte written to a file
        // raises SIGXFSZ, which ends the process by default.
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        ::setrlimit(RLIMIT_FSIZE, &none);
        return PFX_MakePKCS102("Dies Midway", 2048, keyFolder_.c_str());
    });
    // No value means that the child ended without returning a code.
    EXPECT_FALSE(writer.has_value()) << "the writer did not die: " << writer.value_or(-1);
    EXPECT_FALSE(fileExists(setting));

    ASSERT_EQ(0, PFX_MakePKCS102("Next Request", 2048, keyFolder_.c_str()));
    EXPECT_EQ(33u, readFile(setting).size());
}

TEST_F(PfxRequestTest, RefusedRequestsKeepThePreviousOne)
{
    ASSERT_EQ(0, PFX_MakePKCS10("Kept", 2048));
    // A copy, so that later calls into the library cannot change what the refusals are compared
    // with.
    const std::string kept = PFX_getBase64PKCS10();

    const std::string longCn(256, 'x');
    const struct {
        const char *cn;
        int bits;
        const char *folder;
        int code;
        const char *message;
    } cases[] = {
        {nullptr, 2048, nullptr, 2001, "MakePKCS10_Error para CN"},
        {longCn.c_str(), 2048, nullptr, 2001, "MakePKCS10_Error para CN"},
        {"Too Small", 256, nullptr, 2004, "MakePKCS10_Error RSA_generate_key()"},
        {"No Folder", 2048, "/nonexistent/folder/", 2007, "MakePKCS10_Error write keyfile"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        // A row with a folder tests PFX_MakePKCS102, the others PFX_MakePKCS10.
        const int code = c.folder != nullptr ? PFX_MakePKCS102(c.cn, c.bits, c.folder) : PFX_MakePKCS10(c.cn, c.bits);
        EXPECT_EQ(c.code, code);
        EXPECT_EQ(c.code, PFX_getErrorCode());
        EXPECT_STREQ(c.message, PFX_getErrorMsg());
        // Holds even for the unwritable folder, where the refusal concerns the key file: the new
        // request is not kept.
        EXPECT_EQ(kept, PFX_getBase64PKCS10());
    }
    // OpenSSL takes a CN of up to 64 characters.
    EXPECT_EQ(2001, PFX_MakePKCS10(std::string(65, 'y').c_str(), 2048));
    // Comes last because a successful call replaces the request that the checks above rely on.
    EXPECT_EQ(0, PFX_MakePKCS10(std::string(64, 'y').c_str(), 2048));
}

} // namespace
} // namespace orvane::test
