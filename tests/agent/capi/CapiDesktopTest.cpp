// The OrvaneAgent program on a display of its own (Xvfb): a page's signer
// choice opens the real signer window, where the PFX password is typed and
// confirmed with xdotool. Skipped without Xvfb.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "AgentTestSupport.h"
#include "ChildAgent.h"
#include "DesktopSupport.h"
#include "TokenTestSupport.h"
#include "support/test_pki.h"
#include "support/display.h"

namespace {

using agent_test::xdotool;
using token_test::resultOf;

const std::string kText = "1F2E3D4C-5B6A-7980-A1B2";
const std::string kPassword = "desk-pass";
const std::string kTitle = "Certificate File Information";
// The signer window is 270 high; OK and Cancel are 80 x 25 at x 30 and
// 190, 10 above the bottom.
constexpr int kWindowHeight = 270;

class CapiDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_DISPLAY(!display.name().empty(), "no display: is Xvfb installed?");
        agent_test::useDisplayAndHome(display, home.path());
        agent_test::makeSettings(settings);
        agent_test::writeFile(settings + "/peer-auth-text", kText + "\n");
        ASSERT_FALSE(agent_test::portAccepts(agent_test::kPort));
        agent.emplace(home.path() + "/agent", agent_test::kDesktop, true);
        ASSERT_TRUE(agent->waitForLog("資料接收及處理程序已啟動")) << agent->log();
        token = agent_test::tokenOf(agent_test::curlPostForm(caFile(), "InitDLL=CAPI"));
        const std::string challenge = resultOf(call("GetServerAuth"));
        ASSERT_EQ(call("VerifyServerResponse", {token_test::responseTo(kText, challenge)}), "||0||0||");

        orvane::test::CertSpec spec;
        spec.subject = "/C=TW/O=Orvane Bank/CN=Desk Signer";
        signer = pki.issue("desk", spec);
        pfx = pki.makePfx("desk", signer, kPassword);
    }

    void TearDown() override { agent.reset(); }

    std::string caFile() const { return settings + "/ca.crt"; }

    std::string call(const std::string& method, const std::vector<std::string>& params = {}) const
    {
        return agent_test::curlPostForm(caFile(), token_test::methodForm(token, method, params));
    }

    // The page names the file but not its password: the window asks for it.
    std::future<std::string> chooseWithWindow()
    {
        const std::string folder = pfx.substr(0, pfx.rfind('/'));
        const std::string name = pfx.substr(pfx.rfind('/') + 1);
        return std::async(std::launch::async, [this, folder, name] {
            return call("SelectSignerEx", {"//S_C=TW//", folder, name, "", "", "0"});
        });
    }

    static void clickAt(const std::string& window, int x, int yFromBottom)
    {
        xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(kWindowHeight - yFromBottom),
                 "click", "1"});
    }

    agent_test::PrivateDisplay display;
    agent_test::TempDir home;
    const std::string settings = home.path() + "/.config/orvane-agent";
    std::optional<agent_test::ChildAgent> agent;
    std::string token;
    orvane::test::TestPki pki;
    orvane::test::IssuedCert signer;
    std::string pfx;
};

TEST_F(CapiDesktopTest, ThePasswordIsTypedInTheSignerWindow)
{
    auto choice = chooseWithWindow();
    const std::string window = agent_test::findWindow(agent->pid(), kTitle);
    ASSERT_FALSE(window.empty()) << agent->log();
    xdotool({"windowfocus", "--sync", window});
    xdotool({"type", "--delay", "30", kPassword});
    clickAt(window, 70, 22);
    EXPECT_EQ(choice.get(), "||0||0||");

    const std::string p7 = resultOf(call("SignPkcs7", {"desk data", "16384"}));
    ASSERT_NE(p7, "");
    agent_test::writeFile(home.path() + "/p7.b64", p7);
    const agent_test::CommandResult verified =
        agent_test::runCommand({"sh", "-c",
                                "openssl base64 -d -A -in '" + home.path() +
                                    "/p7.b64' | openssl cms -verify -binary -inform DER "
                                    "-CAfile '" +
                                    pki.ca().certPem + "' -out /dev/null"});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_EQ(agent->log().find(kPassword), std::string::npos);
}

TEST_F(CapiDesktopTest, CancelAnswersTheCancelCode)
{
    auto choice = chooseWithWindow();
    const std::string window = agent_test::findWindow(agent->pid(), kTitle);
    ASSERT_FALSE(window.empty()) << agent->log();
    clickAt(window, 230, 22);
    EXPECT_EQ(choice.get(), "||0||5070||");
}

} // namespace
