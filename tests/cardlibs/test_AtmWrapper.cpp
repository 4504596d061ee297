// The framework's public class, through libZELAATM.so as the agent links it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <support/card_emulator.h>
#include <support/pcsc_sandbox.h>
#include <support/scoped_env.h>
#include <support/temp_dir.h>
#include <ui/ScriptedToolkit.h>

#include "AtmDigest.h"
#include "CZELAATMCtrlWrapper.h"

namespace {

using orvane::test::CardEmulator;
using orvane::test::CardProfile;
using orvane::test::hexBytes;
using orvane::test::hexText;
using zelaatm::CZELAATMCtrlWrapper;

// Each test has its own daemon, card and wrapper, with the wrapper already connected and the
// card's log empty when the test body begins.
class AtmWrapper : public ::testing::Test {
protected:
    // config is declared before xdg because its path is needed to construct it. The peer text is
    // written here, before SetUp makes the wrapper.
    AtmWrapper() : config("atm-wrapper"), xdg("XDG_CONFIG_HOME", config.path())
    {
        std::filesystem::create_directories(config.file("orvane-agent"));
        std::ofstream(config.file("orvane-agent/atm-peer-auth-text")) << orvane::test::kPeerText << "\n";
    }
    void SetUp() override
    {
        card.insert(0);
        // Made once its setting is written: the controller reads it when made.
        holder = std::make_unique<CZELAATMCtrlWrapper>();
        ASSERT_EQ(wrapper().ConnectCard(), 0);
        card.clearLog();
    }

    orvane::test::TempDir config;
    orvane::test::ScopedEnv xdg;
    orvane::test::PcscDaemon daemon;
    CardEmulator card{CardProfile::financial(3)};
    // Declared last and therefore destroyed first, while the card and the daemon still exist.
    std::unique_ptr<CZELAATMCtrlWrapper> holder;
    CZELAATMCtrlWrapper& wrapper() { return *holder; }
};

TEST_F(AtmWrapper, ANewWrapperReachesTheCardUntilAChallengeIsIssued)
{
    EXPECT_EQ(wrapper().GetSN(), "");
    EXPECT_EQ(wrapper().GetAtmDllVersion(), "1.0.0.0");
    EXPECT_EQ(wrapper().GetCardType(), 3);
    EXPECT_EQ(wrapper().ReadSN(), 0);
    EXPECT_EQ(wrapper().GetSN(), "SN20261217");

    // Asking for a challenge shuts a gate that was open until now: ReadSN succeeded above and
    // answers 8220 from here on, also after a wrong response, until the digest for n + 1 arrives.
    EXPECT_EQ(wrapper().GetServerAuth(), 0);
    EXPECT_EQ(wrapper().ReadSN(), 8220);
    const std::uint32_t n = orvane::test::numberOfServerCode(wrapper().GetServerCode());
    EXPECT_EQ(wrapper().VerifyServerResponse(orvane::test::opensslChallengeDigest(orvane::test::kPeerText, n)), 8221);
    EXPECT_EQ(wrapper().ReadSN(), 8220);
    EXPECT_EQ(wrapper().VerifyServerResponse(orvane::test::opensslChallengeDigest(orvane::test::kPeerText, n + 1)), 0);
    EXPECT_EQ(wrapper().ReadSN(), 0);
}

TEST_F(AtmWrapper, ForwardsPinOperations)
{
    // Without a new PIN the call fails, but the unlock command has already gone to the card by
    // then.
    EXPECT_EQ(wrapper().ResetANPIN(""), 8216);
    EXPECT_EQ(hexText(card.log().at(0)), "002C00000200C7");

    ui::ScriptedToolkit toolkit;
    // The steps must be registered before VerifyPin opens its modal window, as that call returns
    // only after the window closes.
    toolkit.whenModal([](ui::ScriptedWindow& hands) {
        EXPECT_EQ(hands.title(), "VEXO 身分識別中心");
        hands.type("pass_input", "1234");
        hands.click("confirm");
    });
    EXPECT_EQ(wrapper().VerifyPin(""), 0);
    EXPECT_EQ(wrapper().TWNCH1("A123456789", "20261217093015"), 0);
    EXPECT_EQ(wrapper().GetTAC().size(), 16u);
    // One verified PIN serves one TWNCH1; the identical second call is refused.
    EXPECT_EQ(wrapper().TWNCH1("A123456789", "20261217093015"), 8203);
    EXPECT_EQ(wrapper().GenRandom(), 0);
    EXPECT_EQ(wrapper().GetRand().size(), 12u);
    // The message belongs to the latest operation: GenRandom's success has replaced the 8203 from
    // before.
    EXPECT_EQ(wrapper().GetErrorMsg(), "SUCCESS");
}

} // namespace
