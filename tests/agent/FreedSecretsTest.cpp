// The agent program with the freed-block scanner linked in (see
// tests/support/freed_secret_scanner.cpp): a page logs in to a SoftHSM2 token and signs,
// then opens a PFX with its password and signs, and no block the agent gives
// back to the allocator may still hold the PIN or the PFX password, in any
// form they take on the way.
#include "CapiAgentFixture.h"
#include "TokenAgentFixture.h"
#include "TokenSession.h"
#include "support/freed_secrets.h"

namespace {

using orvane::test::resultOf;

// Secrets that stand nowhere else in the agent, with characters that a form
// percent-encodes, so the raw request holds another form than the parsed
// one. Short ones live inside the string objects that hold them (and go with
// the map nodes and vectors around them), long ones in blocks of their own.
struct Secrets {
    std::string pin;
    std::string pfxPassword;
};
const Secrets kShort{"Wp!n#48213", "pfx=W1pe/5517"};
const Secrets kLong{"Wp!n#48213-long-enough-for-the-heap", "pfx=W1pe/5517-long-enough-for-the-heap"};
// Data a page hashes: nothing keeps it secret, so the agent frees copies of
// it as they are, which shows that the scanner sees the agent's frees.
const std::string kProbe = "probe-73Qx-hash";
enum Secret { kProbeSecret, kPinSecret, kPasswordSecret };

class FreedSecretsTest : public orvane::test::TokenAgentTest {
protected:
    void startScannedAgent()
    {
        prepareToken(secrets.pin);
        writeSetting("peer-auth-text", orvane::test::kText + "\n");
        std::vector<std::string> environment =
            orvane::test::freedSecretScanEnvironment({kProbe, secrets.pin, secrets.pfxPassword}, report);
        environment.insert(environment.end(), {"DISPLAY=", "WAYLAND_DISPLAY="});
        agent = std::make_unique<orvane::test::ChildAgent>(file("agent"), environment, true, ORVANE_FREE_SCAN_AGENT);
        ASSERT_TRUE(agent->waitForLog(orvane::test::kStarted)) << agent->log();
    }

    void tokenRun()
    {
        orvane::test::TokenSession page(caFile());
        ASSERT_EQ(page.authenticate(orvane::test::kText), "||0||0||");
        ASSERT_EQ(page.call("SetTokenType", {"2"}), "||0||0||");
        ASSERT_EQ(page.call("GetCardStatus"), "||0||0||");
        // The PIN sent twice: the later value replaces the earlier one.
        const std::string login = orvane::test::methodForm(page.token(), "Login", {secrets.pin}) +
                                  "&Param1=" + orvane::test::formValue(secrets.pin);
        ASSERT_EQ(orvane::test::curlPostForm(caFile(), login), "||0||0||");
        ASSERT_EQ(page.call("SelectCert", {"1"}), "||0||0||");
        ASSERT_EQ(page.call("SignPKCS7", {"Pay 100"}), "||0||0||");
        EXPECT_NE(resultOf(page.call("GetPKCS7Data")), "");
        EXPECT_EQ(page.call("GetAuthenState"), "||0||0||");
    }

    void pfxRun()
    {
        const orvane::test::IssuedCert pfxSigner =
            pki.issue("pfx-signer", orvane::test::certSpec("/C=TW/O=Orvane/CN=Pfx Signer", "digitalSignature"));
        const std::string pfx = pki.makePfx("wipe", pfxSigner, secrets.pfxPassword);
        const std::string folder = pfx.substr(0, pfx.rfind('/'));
        const std::string name = pfx.substr(pfx.rfind('/') + 1);
        orvane::test::CapiSession page(caFile());
        ASSERT_EQ(page.authenticate(), "||0||0||");
        ASSERT_EQ(page.call("SelectSignerEx", {"//S_C=TW//", folder, name, secrets.pfxPassword, "", "0"}), "||0||0||");
        EXPECT_NE(resultOf(page.call("SignPkcs7", {"Pay 100", "16384"})), "");
        EXPECT_NE(resultOf(page.call("Hash", {kProbe, "19"})), "");
        EXPECT_EQ(page.call("GetErrorCode"), "||0||0||");
    }

    // Both runs on one agent, then what its blocks held when freed.
    void runBoth(const Secrets& used)
    {
        secrets = used;
        ASSERT_NO_FATAL_FAILURE(startScannedAgent());
        ASSERT_NO_FATAL_FAILURE(tokenRun());
        ASSERT_NO_FATAL_FAILURE(pfxRun());
        // Requests are served one after the other, so every call before the
        // last has been released by now.
        agent.reset();

        using orvane::test::describeHits;
        using orvane::test::hitCount;
        const std::vector<orvane::test::FreedSecretHit> hits = orvane::test::freedSecretHits(report);
        EXPECT_GT(hitCount(hits, kProbeSecret), 0u) << "the scanner saw none of the agent's frees";
        EXPECT_EQ(hitCount(hits, kPinSecret), 0u) << describeHits(hits, kPinSecret);
        EXPECT_EQ(hitCount(hits, kPasswordSecret), 0u) << describeHits(hits, kPasswordSecret);
    }

    Secrets secrets;
    const std::string report = file("freed-secrets.txt");
    std::unique_ptr<orvane::test::ChildAgent> agent;
};

TEST_F(FreedSecretsTest, NoFreedBlockHoldsAShortPinOrPfxPassword)
{
    runBoth(kShort);
}

TEST_F(FreedSecretsTest, NoFreedBlockHoldsALongPinOrPfxPassword)
{
    runBoth(kLong);
}

} // namespace
