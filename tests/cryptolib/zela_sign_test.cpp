// Signing with the selected certificate on SoftHSM2 tokens, each signature
// checked with the openssl command line.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/certs.h"
#include "support/softhsm.h"
#include "zela_token_certs.h"

namespace orvane::test {
namespace {

using Bytes = std::vector<unsigned char>;

// Puts freshly issued certificates on a token, signs through the library's calls and hands the
// results to openssl, which must accept them under the right certificate. Most tests start with
// selectSigner, which fills the token, logs in and selects. The signing calls leave base64 text
// behind the library's getters; the fixture decodes it into files in the PKI's directory and runs
// openssl on them. The selection, the last results and the error pair are state of the whole
// process, so a getter has to be read before the next successful signature replaces its text.
const std::string kData = "Orvane signs this: \xe4\xb8\xad\xe6\x96\x87";

// Gives a view into the string's own buffer, not a copy, so it is valid only while the string
// lives unchanged. The length travels separately in each call.
const unsigned char *bytesOf(const std::string &text)
{
    return reinterpret_cast<const unsigned char *>(text.data());
}

// Returns the raw digest bytes, not hex: 20 for SHA-1, 32 for SHA-256. The string is built from
// pointer and length because a digest may contain zero bytes.
std::string digestOf(const EVP_MD *md, const std::string &data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr);
    return std::string(reinterpret_cast<char *>(digest), length);
}

// Adds signing and checking to the token fixture. The helpers write under fixed file names such as
// sig.bin and p7.der, so each check overwrites the files of the one before it.
class ZelaSignTest : public ZelaCertTokenTest {
protected:
    // A signing certificate with a key of the given type, selected.
    IssuedCert selectSigner(const std::string &keyType = "rsa:2048")
    {
        CertSpec s = spec("Signer", kSignUsage);
        // spec() presets a 1024-bit key; this replaces it, so tests that name no type sign with
        // 2048 bits and get 256-byte signatures.
        s.keyType = keyType;
        const IssuedCert cert = put("Signer", s, kSignId);
        openCard();
        // Selecting comes after openCard, whose card status query would empty an earlier
        // selection. EXPECT is used because gtest's ASSERT cannot return from a function with a
        // result; a failed selection therefore does not end the test here.
        EXPECT_EQ(0, ZELA_SelectCert(1));
        return cert;
    }

    std::string write(const std::string &name, const std::string &bytes)
    {
        const std::string file = pki.dir().file(name);
        // The stream is a temporary, destroyed at the end of this statement, which flushes and
        // closes the file. The bytes are thus on disk before an openssl process opens the path.
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    std::string writeBase64(const std::string &name, const std::string &text)
    {
        // Decoding turns four characters into three bytes, so a buffer as long as the text is
        // large enough.
        Bytes raw(text.size());
        const int n = EVP_DecodeBlock(raw.data(), bytesOf(text), static_cast<int>(text.size()));
        std::size_t length = n < 0 ? 0 : static_cast<std::size_t>(n);
        // EVP_DecodeBlock counts padding as zero bytes, so one byte is taken off for each trailing
        // '='. A 128-byte signature is 172 characters with one '='; it decodes to 129 bytes and is
        // cut back to 128. Without this, openssl would get a signature longer than the key's size.
        for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
            --length;
        return write(name, std::string(raw.begin(), raw.begin() + static_cast<long>(length)));
    }

    // openssl pkeyutl's verification of a PKCS#1 signature over a digest.
    ProcessResult verifyPkcs1(const IssuedCert &cert, const std::string &digest, const std::string &md,
                              const std::string &signatureB64)
    {
        // pkeyutl takes the input as a finished digest and does not hash it again. The digest
        // option names the hash that the signature's padding must identify, so a signature that
        // names another hash fails even over the same bytes.
        return runProcess({"openssl", "pkeyutl", "-verify", "-certin", "-inkey", cert.certPem, "-in",
                           write("digest.bin", digest), "-sigfile", writeBase64("sig.bin", signatureB64), "-pkeyopt",
                           "digest:" + md});
    }

    ProcessResult verifyPkcs7(const std::string &tool, const std::string &message,
                              const std::vector<std::string> &extra = {})
    {
        // -noverify skips the check of the signer's certificate chain; the signature over the
        // content is still checked.
        std::vector<std::string> argv = {"openssl", tool, "-verify", "-noverify", "-inform", "DER", "-in", message};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return runProcess(argv);
    }
};

// Key sizes other than 2048 bits: every signature takes the key's size.
class ZelaKeySizeTest : public ZelaSignTest, public ::testing::WithParamInterface<int> {};

// In bytes the signatures are 128, 256, 384 and 512 long, which makes 172, 344, 512 and 684 base64
// characters.
INSTANTIATE_TEST_SUITE_P(Bits, ZelaKeySizeTest, ::testing::Values(1024, 2048, 3072, 4096));

TEST_P(ZelaKeySizeTest, Pkcs7SignedDataVerifiesAndCarriesTheContent)
{
    selectSigner("rsa:" + std::to_string(GetParam()));
    ASSERT_EQ(0, ZELA_SignPKCS7(bytesOf(kData), static_cast<int>(kData.size())));
    EXPECT_EQ(0, ZELA_GetErrorCode());
    const std::string message = writeBase64("p7.der", ZELA_GetPKCS7Data());
    for (const std::string tool : {"smime", "cms"}) {
        const ProcessResult verified = verifyPkcs7(tool, message);
        EXPECT_EQ(0, verified.status) << tool << ": " << verified.output;
        // On success openssl writes out the content it verified, so finding kData there shows that
        // the message carries it.
        EXPECT_NE(std::string::npos, verified.output.find(kData)) << verified.output;
    }
    // One signer, SHA-256, no authenticated attributes, the signer's
    // certificate alone.
    const std::string printed = runChecked({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", message});
    // Matched with openssl's exact line break and indentation; a different print layout would fail
    // here without any change in the library.
    EXPECT_NE(std::string::npos, printed.find("signedAttrs:\n          <ABSENT>")) << printed;
    EXPECT_NE(std::string::npos, printed.find("sha256")) << printed;
    EXPECT_NE(std::string::npos, printed.find("rsaEncryption")) << printed;
    const std::string certs =
        runChecked({"openssl", "pkcs7", "-inform", "DER", "-in", message, "-print_certs", "-noout"});
    // The listing is compared whole because a second certificate in the message would add its own
    // subject and issuer lines.
    EXPECT_EQ("subject=CN = Signer, C = TW, O = Example\nissuer=CN = Orvane Test CA\n\n", certs);
}

TEST_P(ZelaKeySizeTest, DigestSignaturesVerify)
{
    const IssuedCert cert = selectSigner("rsa:" + std::to_string(GetParam()));
    const std::size_t size = static_cast<std::size_t>(GetParam()) / 8;
    const std::string digest = digestOf(EVP_sha256(), kData);
    // Both calls take a finished digest and must give a signature that openssl accepts in the same
    // way.
    for (const auto sign : {ZELA_SignHashPKCS1, ZELA_SignPkcs1Hashed}) {
        ASSERT_EQ(0, sign(bytesOf(digest), 32));
        // Base64 length with the division rounded up: for 1024 bits, (128 + 2) / 3 is 43 groups,
        // or 172 characters.
        EXPECT_EQ(4 * ((size + 2) / 3), std::string(ZELA_GetPKCS1Data()).size());
        const ProcessResult verified = verifyPkcs1(cert, digest, "sha256", ZELA_GetPKCS1Data());
        EXPECT_EQ(0, verified.status) << verified.output;
    }
}

TEST_F(ZelaSignTest, Pkcs1SignaturesVerify)
{
    const IssuedCert cert = selectSigner();
    // This call gets the data itself, not a digest. Checking against the SHA-256 digest of kData
    // pins down which hash the library applies.
    ASSERT_EQ(0, ZELA_SignPKCS1(bytesOf(kData), static_cast<int>(kData.size())));
    ProcessResult verified = verifyPkcs1(cert, digestOf(EVP_sha256(), kData), "sha256", ZELA_GetPKCS1Data());
    EXPECT_EQ(0, verified.status) << verified.output;

    // The digests are 20, 32, 48 and 64 bytes long. The signing calls receive no hash name, only
    // bytes and a length, yet each signature must name the matching hash, so the length has to
    // decide it.
    const struct {
        const EVP_MD *md;
        std::string name;
    } digests[] = {{EVP_sha1(), "sha1"}, {EVP_sha256(), "sha256"}, {EVP_sha384(), "sha384"}, {EVP_sha512(), "sha512"}};
    for (const auto &d : digests) {
        SCOPED_TRACE(d.name);
        const std::string digest = digestOf(d.md, kData);
        for (const auto sign : {ZELA_SignHashPKCS1, ZELA_SignPkcs1Hashed}) {
            ASSERT_EQ(0, sign(bytesOf(digest), static_cast<int>(digest.size())));
            // A 2048-bit key gives 256 bytes whatever the digest: (256 + 2) / 3 is 86 groups, or
            // 344 characters.
            EXPECT_EQ(344U, std::string(ZELA_GetPKCS1Data()).size());
            verified = verifyPkcs1(cert, digest, d.name, ZELA_GetPKCS1Data());
            EXPECT_EQ(0, verified.status) << verified.output;
        }
    }
}

TEST_F(ZelaSignTest, RefusedSignaturesKeepTheEarlierResult)
{
    const IssuedCert cert = selectSigner();
    // One good signature first, so that there is a result for the refused calls to leave alone.
    ASSERT_EQ(0, ZELA_SignPKCS1(bytesOf(kData), 4));
    const std::string earlier = ZELA_GetPKCS1Data();
    // One byte longer than a SHA-256 digest and equal to no digest length used above. The two
    // digest calls refuse it with different codes and messages.
    const std::string digest33(33, 'd');
    const struct {
        int (*sign)(const unsigned char *, int);
        const unsigned char *data;
        int length;
        int code;
        const char *message;
    } cases[] = {
        {ZELA_SignPKCS1, nullptr, 4, 0x9024, "no signdata!!"},
        {ZELA_SignPKCS1, bytesOf(kData), 0, 0x9024, "no signdataSize!!"},
        {ZELA_SignPKCS7, bytesOf(kData), 0, 0x9024, "no signdataSize!!"},
        {ZELA_SignHashPKCS1, bytesOf(digest33), 33, 0x9025, "PKCS1Sign openssl PKCS11_sign_hash Error!!"},
        {ZELA_SignPkcs1Hashed, bytesOf(digest33), 33, 0x9024, "signdataSize error!!"},
        // The token does PKCS#1 padding only, so the raw operation is refused.
        {ZELA_SignRawData, bytesOf(std::string(256, 'r')), 256, 0x9025,
         "PKCS1Sign openssl RSA_private_encrypt Error!!"},
        {ZELA_SignRawData, bytesOf(kData), 5, 0x9025, "PKCS1Sign openssl RSA_private_encrypt Error!!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // The returned code and the API's error pair must agree, while the PKCS#1 text stays that
        // of the good signature.
        EXPECT_EQ(c.code, c.sign(c.data, c.length));
        EXPECT_EQ(c.code, ZELA_GetErrorCode());
        EXPECT_STREQ(c.message, ZELA_GetErrorMsg());
        EXPECT_EQ(earlier, ZELA_GetPKCS1Data());
    }
    EXPECT_STREQ("", ZELA_GetPKCS1HashedData());
    EXPECT_EQ(0, ZELA_SignPKCS7ByFile());

    // A new card status query empties the selection.
    ASSERT_EQ(0, ZELA_GetCardStatus());
    // With nothing selected, both calls give the same message but different codes, 0x8001 for
    // PKCS#7 and 0x9025 for PKCS#1.
    EXPECT_EQ(0x8001, ZELA_SignPKCS7(bytesOf(kData), 4));
    EXPECT_STREQ("No Cert or No PriveateKey!!", ZELA_GetErrorMsg());
    EXPECT_EQ(0x9025, ZELA_SignPKCS1(bytesOf(kData), 4));
    EXPECT_STREQ("No Cert or No PriveateKey!!", ZELA_GetErrorMsg());
}

TEST_F(ZelaSignTest, SelectionOutlivesANewListing)
{
    const IssuedCert cert = selectSigner();
    // The token changes after the selection, so the new listing finds one more signing
    // certificate. Verifying with the first certificate shows that the selection did not move to
    // this one.
    put("Other", spec("Other", kSignUsage), "0b");
    // The listing reads the token's lists again; the selected pair stays usable.
    ASSERT_EQ(0, SelectCertAll(1));
    ASSERT_EQ(0, ZELA_SignPKCS1(bytesOf(kData), static_cast<int>(kData.size())));
    const ProcessResult verified = verifyPkcs1(cert, digestOf(EVP_sha256(), kData), "sha256", ZELA_GetPKCS1Data());
    EXPECT_EQ(0, verified.status) << verified.output;
}

TEST_F(ZelaSignTest, EngineSignatureWithItsOwnChoiceAttachedOrDetached)
{
    // No certificate is selected here; the engine has to pick one. Older loses to Newer by its
    // start date, and Crypt, although the latest of the three, has no signing usage. The expected
    // choice is therefore Newer.
    put("Older", spec("Older", kSignUsage, "20200101000000Z"), "01");
    const IssuedCert newer = put("Newer", spec("Newer", kSignUsage, "20230101000000Z"), "02");
    put("Crypt", spec("Crypt", kCryptUsage, "20240101000000Z"), "03");
    openCard();
    const std::string content = write("content.txt", kData);
    for (const int detached : {0, 1}) {
        SCOPED_TRACE(detached);
        char *message = nullptr;
        char *cert = nullptr;
        ASSERT_EQ(0, interPKCS7Sign(0, 0, bytesOf(kData), detached, static_cast<int>(kData.size()), &message, &cert));
        // takeText copies the text and frees it, so each returned pointer is read exactly once.
        EXPECT_EQ(fileBase64(newer.certDer), takeText(cert));
        const std::string file = writeBase64("p7.der", takeText(message));
        ProcessResult verified = verifyPkcs7("cms", file);
        // A detached message must fail by itself and pass once the content file is supplied. The
        // first half proves that the flag really leaves the content out.
        if (detached) {
            EXPECT_NE(0, verified.status); // no content inside
            verified = verifyPkcs7("cms", file, {"-content", content});
        }
        EXPECT_EQ(0, verified.status) << verified.output;
        EXPECT_NE(std::string::npos, verified.output.find(kData)) << verified.output;
    }
}

} // namespace
} // namespace orvane::test
