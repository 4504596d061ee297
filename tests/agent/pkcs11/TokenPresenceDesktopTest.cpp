// The presence check in the OrvaneAgent program on a display of its own
// (Xvfb): the agent loads the USB key library from its own folder and shows
// the real countdown windows. Skipped without Xvfb.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "ChildAgent.h"
#include "DesktopSupport.h"
#include "SimulatedIdemKey.h"
#include "TokenSession.h"
#include "support/shim_control.h"

namespace {

using agent_test::xdotool;
using token_test::TokenSession;

const std::string kText = "9C8B7A6D-5E4F-3021-E0D9";
const std::string kTitle = "澄川金庫「網路銀行交易重新插拔卡」安全提示(Secuity Warning)";

class TokenPresenceDesktopTest : public orvane::test::SoftHsmTest {
protected:
    void SetUp() override {
        if (display.name().empty())
            GTEST_SKIP() << "no display: is Xvfb installed?";
        agent_test::useDisplayAndHome(display, home.path());
        agent_test::makeSettings(settings);
        agent_test::writeFile(settings + "/peer-auth-text", kText + "\n");
        agent_test::writeFile(settings + "/pkcs11-modules", orvane::test::ShimControl::module() + "\n");
        hsm.initToken("Orvane Card");
        ASSERT_FALSE(agent_test::portAccepts(agent_test::kPort));
        // The agent inherits the key simulation and the forwarding module's settings.
        agentProcess.emplace(home.path() + "/agent", agent_test::kDesktop);
        ASSERT_TRUE(agentProcess->waitForLog("資料接收及處理程序已啟動")) << agentProcess->log();
        session.emplace(settings + "/ca.crt");
        ASSERT_EQ(session->authenticate(kText), "||0||0||");
    }

    // The answer of a check that waits for its window, called meanwhile.
    std::future<std::string> checkInBackground(const std::string& secondsGiven) {
        const TokenSession& page = *session;
        return std::async(std::launch::async, [&page, secondsGiven] { return page.call("ICCardInsertCheck", {secondsGiven}); });
    }

    agent_test::PrivateDisplay display;
    agent_test::TempDir home;
    const std::string settings = home.path() + "/.config/orvane-agent";
    orvane::test::ShimControl shim{orvane::test::SoftHsm::kModulePath};
    token_test::SimulatedIdemKey idemKey;
    std::optional<agent_test::ChildAgent> agentProcess;
    std::optional<TokenSession> session;
};

// The user touches the key a second after the window came up.
TEST_F(TokenPresenceDesktopTest, ATouchOfTheKeyAnswersZero) {
    idemKey.plugIn({"IdemKey-A"});
    idemKey.touch("1");
    auto check = checkInBackground("30");
    ASSERT_FALSE(agent_test::findWindow(agentProcess->pid(), kTitle).empty()) << agentProcess->log();
    EXPECT_EQ(check.get(), "||0||0||");
    const std::vector<std::string> calls = idemKey.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().rfind("DisconnectDev ", 0), 0u) << calls.back();
}

// The cancel button of the pull-out window ends the check.
TEST_F(TokenPresenceDesktopTest, TheCancelButtonAnswers5070) {
    auto check = checkInBackground("30");
    const std::string window = agent_test::findWindow(agentProcess->pid(), kTitle);
    ASSERT_FALSE(window.empty()) << agentProcess->log();
    // Cancel: {420, 75, 80, 25} in a window 100 high.
    xdotool({"mousemove", "--window", window, "460", "12", "click", "1"});
    EXPECT_EQ(check.get(), "||0||5070||");
    EXPECT_EQ(session->call("GetErrorMsg"), "||0||User canceled!||");
}

} // namespace
