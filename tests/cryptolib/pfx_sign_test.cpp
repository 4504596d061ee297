// Signing with the loaded PFX and its certificate's fields, checked with
// the openssl command line.
#include <gtest/gtest.h>

#include <string>

#include "pfx_test_util.h"

namespace orvane::test {
namespace {

// Signs data and digests with a key loaded from a PKCS#12 file and has the openssl command line
// verify the results or supply the expected values. The signing tests start with loadIssued, which
// issues a certificate, packs it with its key and loads the pack into the library. The library
// keeps the key, the last signature and the certificate fields between calls, so a test calls
// first and then reads through the getters. The base fixture's destructor clears the loaded state
// after a test.
class PfxSignTest : public PfxTest {
protected:
    // A PFX of a new key with its issued test certificate, loaded.
    std::string loadIssued(const std::string &name, const IssueSpec &spec)
    {
        // issueNew also leaves name.key and name.der in the PKI folder; the export below and
        // several tests rely on those file names.
        const std::string cert = pki_.issueNew(pki_.intermediate(), name, spec);
        const std::string pfx = home_.file(name + ".pfx");
        runChecked({"openssl", "pkcs12", "-export", "-inkey", pki_.dir().file(name + ".key"), "-in", cert, "-passout",
                    "pass:secret", "-out", pfx});
        const std::string der = readFile(pfx);
        // EXPECT and not ASSERT, because a gtest ASSERT can only be used in a function returning
        // void. After a failed load the test goes on and fails at its signing calls.
        EXPECT_EQ(0, PFX_LoadDerPfx(reinterpret_cast<const unsigned char *>(der.data()), static_cast<int>(der.size()),
                                    "secret", nullptr));
        // The public key is taken from the certificate, not from the key file, so a signature that
        // verifies also shows that key and certificate belong together.
        pub_ = home_.file(name + ".pub");
        runChecked({"openssl", "x509", "-in", cert, "-noout", "-pubkey", "-out", pub_});
        return cert;
    }

    std::string file(const std::string &name) { return home_.file(name); }

    static const unsigned char *bytes(const std::string &text)
    {
        return reinterpret_cast<const unsigned char *>(text.data());
    }

    // Built anew for a test, which costs two RSA keys for the root and the intermediate CA.
    PfxPki pki_;
    std::string pub_;
};

TEST_F(PfxSignTest, DigestFlagsChooseTheDigestOfBothSignatures)
{
    IssueSpec spec;
    spec.subject = "/CN=Signer";
    loadIssued("signer", spec);
    const std::string data(1024, 's');
    writeFile(file("data.bin"), data);

    // The flags are not independent bits. 0x20000 alone gives SHA-512, but together with 0x4000 it
    // gives SHA-256, and 0x30000, which contains 0x20000, gives SHA-384.
    const struct {
        int flags;
        const char *digest;
    } cases[] = {
        {0, "sha1"},
        {0x4000 | 0x20000, "sha256"},
        {0x30000, "sha384"},
        {0x20000, "sha512"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.digest);
        ASSERT_EQ(0, PFX_PKCS7Sign(bytes(data), static_cast<int>(data.size()), c.flags));
        EXPECT_EQ(0, PFX_getErrorCode());
        writeFile(file("p7.der"), asString(decodeBase64(PFX_getPKCS7Data())));
        // -noverify skips only the check of the signer's certificate chain, whose root openssl
        // does not know; the signature itself is still verified. No content file is passed, so the
        // data must be embedded in the PKCS#7.
        runChecked({"openssl", "cms", "-verify", "-inform", "DER", "-in", file("p7.der"), "-noverify", "-out",
                    file("content")});
        EXPECT_EQ(data, readFile(file("content")));
        const std::string printed =
            runChecked({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", file("p7.der")});
        const std::size_t attrs = printed.find("signedAttrs:");
        ASSERT_NE(std::string::npos, attrs) << printed;
        // The 12 is the length of "signedAttrs:". The first text after the label must be <ABSENT>;
        // one belonging to a later field would sit at another position and fail the comparison.
        EXPECT_EQ(printed.find("<ABSENT>", attrs), printed.find_first_not_of(" \n", attrs + 12)) << printed;
        // The space after the name keeps a longer algorithm name that merely starts with the
        // digest's name from matching.
        EXPECT_NE(std::string::npos, printed.find(std::string("algorithm: ") + c.digest + " ")) << printed;

        ASSERT_EQ(0, PFX_PKCS1Sign(bytes(data), static_cast<int>(data.size()), c.flags));
        writeFile(file("p1.bin"), asString(decodeBase64(PFX_getPKCS1Data())));
        runChecked({"openssl", "dgst", std::string("-") + c.digest, "-verify", pub_, "-signature", file("p1.bin"),
                    file("data.bin")});
    }
}

TEST_F(PfxSignTest, SignatureOverAGivenDigest)
{
    IssueSpec spec;
    spec.subject = "/CN=Hash Signer";
    loadIssued("hash", spec);
    const std::string data = "signed info";

    // PKCS#1 v1.5 is deterministic: the same bytes as signing the data.
    unsigned char sha256[32];
    EVP_Digest(data.data(), data.size(), sha256, nullptr, EVP_sha256(), nullptr);
    ASSERT_EQ(0, PFX_PKCS1Sign(bytes(data), static_cast<int>(data.size()), 0x4000));
    const std::string overData = PFX_getPKCS1Data();
    // Only the 32 bytes and their length are passed, so the library has to settle on SHA-256 from
    // the length.
    ASSERT_EQ(0, PFX_PKCS1SignFromHash(sha256, 32));
    EXPECT_EQ(overData, PFX_getPKCS1Data());

    // The other accepted lengths are 20, 48 and 64 bytes. PKCS#1 v1.5 puts the digest's identifier
    // into the signed block, so pkeyutl refuses a signature made under the wrong one.
    for (const auto &[md, name] :
         {std::pair{EVP_sha1(), "sha1"}, std::pair{EVP_sha384(), "sha384"}, std::pair{EVP_sha512(), "sha512"}}) {
        SCOPED_TRACE(name);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr);
        ASSERT_EQ(0, PFX_PKCS1SignFromHash(digest, static_cast<int>(length)));
        writeFile(file("digest.bin"), std::string(reinterpret_cast<char *>(digest), length));
        writeFile(file("sig.bin"), asString(decodeBase64(PFX_getPKCS1Data())));
        runChecked({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pub_, "-in", file("digest.bin"), "-sigfile",
                    file("sig.bin"), "-pkeyopt", std::string("digest:") + name});
    }

    // Holds the SHA-512 signature of the last round; the refused calls below must leave it
    // readable.
    const std::string kept = PFX_getPKCS1Data();
    unsigned char odd[33] = {};
    // 33 bytes is the length of none of the digests used above. The next calls refuse a null
    // pointer with a good length, then good data with length zero.
    EXPECT_EQ(6101, PFX_PKCS1SignFromHash(odd, 33));
    EXPECT_STREQ("ZELA_PKCS1Sign_Error para signdata", PFX_getErrorMsg());
    EXPECT_EQ(6101, PFX_PKCS1SignFromHash(nullptr, 32));
    EXPECT_EQ(6101, PFX_PKCS1Sign(bytes(data), 0, 0));
    EXPECT_EQ(6001, PFX_PKCS7Sign(nullptr, 3, 0));
    EXPECT_EQ(kept, PFX_getPKCS1Data());
}

TEST_F(PfxSignTest, SignCleanForgetsTheKeyButKeepsTheFields)
{
    IssueSpec spec;
    spec.subject = "/CN=Cleaned";
    loadIssued("cleaned", spec);
    PFX_signclean();
    const std::string data = "data";
    // The arguments are valid here, so the missing key is the only reason to refuse. Its codes,
    // 6002 and 6102, differ from 6001 and 6101 for bad arguments.
    EXPECT_EQ(6002, PFX_PKCS7Sign(bytes(data), 4, 0));
    EXPECT_STREQ("ZELA_PKCS7Sign_Error No Key,Cert", PFX_getErrorMsg());
    EXPECT_EQ(6102, PFX_PKCS1Sign(bytes(data), 4, 0));
    EXPECT_EQ(6102, PFX_PKCS1SignFromHash(bytes(std::string(20, 'h')), 20));
    EXPECT_STREQ("/CN=Cleaned", PFX_getX509Subject());
    EXPECT_EQ(nullptr, PFX_getX509Cert());
}

TEST_F(PfxSignTest, CertificateFieldsInTheLibraryForms)
{
    IssueSpec spec;
    spec.subject = "/C=TW/O=測試機構/CN=Field User";
    spec.serialHex = "9A0102030405";
    spec.startDate = "20240101000000Z";
    spec.endDate = "20500101000000Z"; // written as GeneralizedTime
    const std::string cert = loadIssued("fields", spec);
    const std::string der = pki_.dir().file("fields.der");
    // Makes sure the certificate really carries the second time form; otherwise the 2050 date
    // would not exercise it.
    ASSERT_NE(std::string::npos,
              runChecked({"openssl", "asn1parse", "-in", der, "-inform", "DER"}).find("GENERALIZEDTIME"));

    // The PFX is loaded again in each zone, so reading the dates runs under that zone too.
    // Midnight UTC must come out as 08:00 everywhere.
    forEachZone([&] {
        const std::string pfx = readFile(home_.file("fields.pfx"));
        ASSERT_EQ(0, PFX_LoadDerPfx(bytes(pfx), static_cast<int>(pfx.size()), "secret", ""));
        EXPECT_STREQ("20240101080000", PFX_getX509Notbefore());
        EXPECT_STREQ("20500101080000", PFX_getX509Notafter());
    });
    // 9A has its high bit set, so DER puts a zero byte in front to keep the number positive, and
    // this text keeps that byte.
    EXPECT_STREQ("009A0102030405", PFX_getX509Serial());
    EXPECT_STREQ("/C=TW/O=測試機構/CN=Field User", PFX_getX509Subject());
    EXPECT_STREQ("/C=TW/O=Orvane Test/CN=Orvane Issuing CA", PFX_getX509Issuer());
    EXPECT_STREQ("Field User", PFX_getX509CommonName());
    // X.509 counts versions from zero, so 2 means a v3 certificate.
    EXPECT_EQ(2, PFX_getX509Version());
    EXPECT_EQ(fileBase64(der), PFX_getX509Base64Cert());

    const std::string pkcs1 = home_.file("pub.der");
    // -RSAPublicKey_out writes the bare PKCS#1 key, without the algorithm wrapper of the usual
    // public key form.
    runChecked({"openssl", "rsa", "-pubin", "-in", pub_, "-RSAPublicKey_out", "-outform", "DER", "-out", pkcs1});
    std::string hex;
    char pair[3];
    for (const unsigned char byte : readFile(pkcs1)) {
        std::snprintf(pair, sizeof pair, "%02X", byte);
        hex += pair;
    }
    EXPECT_EQ(hex, PFX_getX509PublicKey());

    unsigned char *derCopy = PFX_getDerCert();
    ASSERT_NE(nullptr, derCopy);
    const std::string derBytes = readFile(der);
    // The call reports no length, so the expected file supplies it. The copy belongs to the caller
    // and is released with free.
    EXPECT_EQ(derBytes, std::string(reinterpret_cast<char *>(derCopy), derBytes.size()));
    std::free(derCopy);
}

TEST_F(PfxSignTest, EndEntityCn)
{
    IssueSpec spec;
    spec.subject = "/C=TW/CN=王小明";
    const std::string user = pki_.issueNew(pki_.intermediate(), "user", spec);
    spec.subject = "/C=TW/O=No Common Name";
    const std::string noCn = pki_.issueNew(pki_.intermediate(), "nocn", spec);
    // The user certificate stands between the two CAs, so taking the first or the last one would
    // give the wrong name.
    const std::string chain = pki_.chain({pki_.root().cert, user, pki_.intermediate().cert}, "chain");

    ASSERT_EQ(0, PFX_parseEEX509CN(chain.c_str(), 2));
    // Bytes outside ASCII appear as a literal backslash, x and two hex digits: three characters of
    // three UTF-8 bytes each make nine such groups.
    EXPECT_STREQ("\\xE7\\x8E\\x8B\\xE5\\xB0\\x8F\\xE6\\x98\\x8E", PFX_getEEX509CN());
    spec.subject = "/CN=Plain/O=After";
    const std::string plain = pki_.issueNew(pki_.intermediate(), "plain", spec);
    ASSERT_EQ(0, PFX_parseEEX509CN(fileBase64(pki_.dir().file("plain.der")).c_str(), 1));
    EXPECT_STREQ("Plain", PFX_getEEX509CN());

    // A certificate without a common name still returns 0, and the previous name stays, so the
    // return code alone does not show that a name was found.
    EXPECT_EQ(0, PFX_parseEEX509CN(fileBase64(pki_.dir().file("nocn.der")).c_str(), 1));
    EXPECT_STREQ("Plain", PFX_getEEX509CN());
    EXPECT_EQ(3001, PFX_parseEEX509CN(nullptr, 1));
    EXPECT_EQ(3004, PFX_parseEEX509CN("bm90IGEgY2VydA==", 1));
    // The same text is refused under both kinds, with 3004 as a single certificate and 3005 as a
    // chain; a well-formed chain holding no certificate gives 3006.
    EXPECT_EQ(3005, PFX_parseEEX509CN("bm90IGEgY2VydA==", 2));
    EXPECT_EQ(3006, PFX_parseEEX509CN(pki_.chain({}, "empty").c_str(), 2));
    EXPECT_STREQ("Plain", PFX_getEEX509CN());
}

} // namespace
} // namespace orvane::test
