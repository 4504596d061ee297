// The presence check in the OrvaneAgent program on a display of its own
// (Xvfb): the agent loads the USB key library from its own folder and shows
// the real countdown windows. Skipped without Xvfb.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "ChildAgent.h"
#include "DesktopSupport.h"
#include "SimulatedIdemKey.h"
#include "TokenAgentFixture.h"
#include "TokenSession.h"
#include "support/shim_control.h"

namespace {

using orvane::test::TokenSession;
using orvane::test::xdotool;

const std::string kText = "9C8B7A6D-5E4F-3021-E0D9";
const std::string kTitle = "澄川金庫「網路銀行交易重新插拔卡」安全提示(Secuity Warning)";

class TokenPresenceDesktopTest : public orvane::test::DesktopAgentTest {
protected:
    TokenPresenceDesktopTest() : DesktopAgentTest(kText) {}

    void SetUp() override
    {
        DesktopAgentTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        orvane::test::writeFile(settings + "/pkcs11-modules", orvane::test::ShimControl::module() + "\n");
        hsm.initToken("Orvane Card");
        // The agent inherits the key simulation and the forwarding module's settings.
        ASSERT_NO_FATAL_FAILURE(startAgent());
    }

    // The agent with the simulated USB key library beside it.
    std::string agentProgram() const override { return ORVANE_SIMULATED_KEY_AGENT; }

    // The answer of a check that waits for its window, called meanwhile.
    std::future<std::string> checkInBackground(const std::string& secondsGiven)
    {
        const TokenSession& page = *session;
        return std::async(std::launch::async,
                          [&page, secondsGiven] { return page.call("ICCardInsertCheck", {secondsGiven}); });
    }

    orvane::test::ShimControl shim{orvane::test::SoftHsm::kModulePath};
    orvane::test::SimulatedIdemKey idemKey;
};

// The user touches the key a second after the window came up.
TEST_F(TokenPresenceDesktopTest, ATouchOfTheKeyAnswersZero)
{
    idemKey.plugIn({"IdemKey-A"});
    idemKey.touch("1");
    auto check = checkInBackground("30");
    ASSERT_FALSE(orvane::test::findWindow(agentProcess->pid(), kTitle).empty()) << agentProcess->log();
    EXPECT_EQ(check.get(), "||0||0||");
    const std::vector<std::string> calls = idemKey.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().rfind("DisconnectDev ", 0), 0u) << calls.back();
}

// The cancel button of the pull-out window ends the check.
TEST_F(TokenPresenceDesktopTest, TheCancelButtonAnswers5070)
{
    auto check = checkInBackground("30");
    const std::string window = orvane::test::findWindow(agentProcess->pid(), kTitle);
    ASSERT_FALSE(window.empty()) << agentProcess->log();
    // Cancel: {420, 75, 80, 25} in a window 100 high.
    xdotool({"mousemove", "--window", window, "460", "12", "click", "1"});
    EXPECT_EQ(check.get(), "||0||5070||");
    EXPECT_EQ(session->call("GetErrorMsg"), "||0||User canceled!||");
}

} // namespace
