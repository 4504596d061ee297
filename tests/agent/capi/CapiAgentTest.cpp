// The PFX worker over HTTPS on the OrvaneAgent program with the real
// certificate library beside it: a page names its PFX file, signs and hashes,
// and every result is checked with the openssl command line.
#include "CapiAgentFixture.h"

namespace {

using orvane::test::base64;
using orvane::test::openssl;
using orvane::test::resultOf;
using orvane::test::unbase64;

const std::string kPassword = "page-pfx";

using CapiAgentTest = orvane::test::CapiAgentFixture;

TEST_F(CapiAgentTest, APageSignsWithThePfxItNames)
{
    // Before any PFX is opened the library has nothing to sign with.
    ASSERT_EQ(page->authenticate(), "||0||0||");
    EXPECT_EQ(page->call("GetCertSubject"), "||0||||");
    EXPECT_EQ(page->call("SignPkcs7", {"x", "16384"}), "||0||||");
    EXPECT_NE(page->call("GetErrorCode"), "||0||0||");

    const orvane::test::IssuedCert signer = pki.issue("signer", [] {
        orvane::test::CertSpec spec;
        spec.subject = "/C=TW/O=Orvane Bank/CN=Page Signer";
        return spec;
    }());
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy PFX" : "default PFX");
        const std::string pfx = pki.makePfx(legacy ? "legacy" : "default", signer, kPassword, legacy);
        const std::string folder = pfx.substr(0, pfx.rfind('/'));
        const std::string name = pfx.substr(pfx.rfind('/') + 1);
        ASSERT_EQ(page->call("SelectSignerEx", {"//S_C=TW//", folder, name, kPassword, "", "0"}), "||0||0||");
        EXPECT_EQ(page->call("GetCertSubject"), "||0||CN=Page Signer, C=TW, O=Orvane Bank||");

        const std::string text = "Pay 100";
        const std::string p7 = unbase64(resultOf(page->call("SignPkcs7", {text, "16384"})));
        orvane::test::writeFile(file("p7.der"), p7);
        const std::string content = openssl(
            {"cms", "-verify", "-binary", "-inform", "DER", "-in", file("p7.der"), "-CAfile", pki.ca().certPem});
        EXPECT_EQ(content, orvane::test::utf16le(text));

        const std::string p1 = resultOf(page->call("SignPkcs1", {text, "16384"}));
        orvane::test::writeFile(file("sig.bin"), unbase64(p1));
        orvane::test::writeFile(file("data.bin"), orvane::test::utf16le(text));
        openssl({"x509", "-in", signer.certPem, "-pubkey", "-noout", "-out", file("pub.pem")});
        openssl({"dgst", "-sha256", "-verify", file("pub.pem"), "-signature", file("sig.bin"), file("data.bin")});
    }
}

// Triple DES needs no PFX: in a fresh agent it is the page's first operation,
// and openssl must read the same ciphertext under the page's key and IV.
TEST_F(CapiAgentTest, TripleDesIsThePagesFirstOperation)
{
    const std::string key = "0123456789ABCDEFFEDCBA9876543210A1B2C3D4E5F60718";
    const std::string iv = "1122334455667788";
    const std::string text = "first thing";
    ASSERT_EQ(page->authenticate(), "||0||0||");
    const std::string encrypted = resultOf(page->call("SymEncrypt2", {key, text, iv}));
    EXPECT_EQ(page->call("GetErrorCode"), "||0||0||");
    const std::string expected =
        base64(openssl({"enc", "-des-ede3-cbc", "-K", key, "-iv", iv}, orvane::test::utf16le(text)));
    EXPECT_EQ(encrypted, expected);
    EXPECT_EQ(resultOf(page->call("SymDecrypt2", {key, encrypted, iv})), base64(orvane::test::utf16le(text)));
}

TEST_F(CapiAgentTest, HashesAndFilesFollowTheGate)
{
    EXPECT_EQ(page->call("HashFile", {file("missing"), "3"}), "||0||||");
    EXPECT_EQ(page->call("GetErrorCode"), "||0||3001||");
    ASSERT_EQ(page->authenticate(), "||0||0||");
    EXPECT_EQ(page->call("HashFile", {file("missing"), "3"}), "||0||||");
    EXPECT_EQ(page->call("GetErrorCode"), "||0||8002||");
    const std::string expected = base64(openssl({"dgst", "-sha256", "-binary"}, "abc"));
    EXPECT_EQ(page->call("Hash", {"abc", "19"}), "||0||" + expected + "||");
    EXPECT_EQ(page->call("Hash", {"abc", "4"}), "||0||||");
    EXPECT_EQ(page->call("GetErrorCode"), "||0||5004||");
    // Without a display the signer window answers as cancelled.
    EXPECT_EQ(page->call("SelectSigner", {"//S_C=TW//", "0"}), "||0||5070||");
}

// A core image of the agent must not show the PFX passwords once the
// password change is answered. The library keeps the password the loaded PFX
// was opened with (the mobile export keys its record with it) until another
// PFX is opened; nothing else keeps either password.
TEST_F(CapiAgentTest, NoCopyOfThePfxPasswordsStaysInTheAgentsMemory)
{
    const orvane::test::IssuedCert signer = pki.issue("signer", orvane::test::CertSpec());
    const std::string pfx = pki.makePfx("change", signer, kPassword);
    const std::string folder = pfx.substr(0, pfx.rfind('/'));
    const std::string name = pfx.substr(pfx.rfind('/') + 1);
    const std::string newPassword = "changed-pfx-7391";
    const auto copiesOf = [&](const std::string& secret) {
        for (int call = 0; call < 3; ++call)
            EXPECT_EQ(page->call("GetErrorCode"), "||0||0||");
        return orvane::test::occurrencesInMemory(agent->pid(), secret);
    };
    ASSERT_EQ(page->authenticate(), "||0||0||");
    ASSERT_EQ(page->call("ChangePfxPasswd", {folder, name, kPassword, newPassword, "0"}), "||0||0||");
    EXPECT_EQ(copiesOf(newPassword), 0u);
    EXPECT_LE(copiesOf(kPassword), 1u);

    const std::string other = pki.makePfx("other", signer, "other-pfx-5820");
    ASSERT_EQ(page->call("QueryPfxInfo", {folder, other.substr(other.rfind('/') + 1), "other-pfx-5820", "0", "0"}),
              "||0||0||");
    EXPECT_EQ(copiesOf(kPassword), 0u);
    EXPECT_EQ(copiesOf(newPassword), 0u);
}

} // namespace
