// The OrvaneAgent program on a display of its own (Xvfb) with a SoftHSM2
// card: a page's "Login" without a PIN opens the real card PIN window, where
// the PIN is typed with xdotool; the statement's folder window is answered
// through the real GTK save panel. Skipped without Xvfb.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>

#include "BankStatementMessages.h"
#include "ChildAgent.h"
#include "DesktopSupport.h"
#include "SavePdfWindowController.h"
#include "TokenAgentFixture.h"
#include "TokenCertificates.h"
#include "TokenSession.h"
#include "WindowLayout.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::test::TokenSession;
using orvane::test::xdotool;

const std::string kText = "7A6B5C4D-3E2F-1009-F8E7";

class TokenDesktopTest : public orvane::test::DesktopAgentTest {
protected:
    TokenDesktopTest() : DesktopAgentTest(kText) {}

    void SetUp() override
    {
        DesktopAgentTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        card = orvane::test::prepareCard(hsm, pki, settings);
    }

    // Clicks at a point of a window given from its lower left corner, the
    // way the windows lay out their controls.
    static void clickAt(const std::string& window, int x, int yFromBottom, int height)
    {
        xdotool(
            {"mousemove", "--window", window, std::to_string(x), std::to_string(height - yFromBottom), "click", "1"});
    }

    // The agent on the display, and a page's session past the challenge
    // with the card found.
    void startAgentWithCard()
    {
        ASSERT_NO_FATAL_FAILURE(startAgent());
        ASSERT_EQ(session->call("SetTokenType", {"2"}), "||0||0||");
        ASSERT_EQ(session->call("GetCardStatus"), "||0||0||");
    }

    orvane::test::TestPki pki;
    orvane::test::CardCertificates card;
};

TEST_F(TokenDesktopTest, AnEmptyPinIsTypedInTheCardPinWindow)
{
    ASSERT_NO_FATAL_FAILURE(startAgentWithCard());
    orvane::test::ChildAgent& agent = *agentProcess;
    const TokenSession& page = *session;

    // The answer waits for the window.
    auto login = std::async(std::launch::async, [&page] { return page.call("Login", {""}); });
    const std::string window = orvane::test::findWindow(agent.pid(), "IC Card Login");
    ASSERT_FALSE(window.empty()) << agent.log();
    xdotool({"windowfocus", "--sync", window});
    // Into the PIN field ({170, 70, 130, 30}) first: keys typed before the
    // window has put its focus there would be lost.
    clickAt(window, 235, 85, 120);
    xdotool({"type", "--delay", "30", orvane::test::kCardPin});
    // OK: {50, 20, 100, 35} in a window 120 high.
    clickAt(window, 100, 37, 120);
    EXPECT_EQ(login.get(), "||0||0||");

    // Logged in: the signing key is there to sign with.
    EXPECT_EQ(page.call("SelectCert", {"1"}), "||0||0||");
    EXPECT_EQ(page.call("SignPKCS7", {"data"}), "||0||0||");
    EXPECT_EQ(agent.log().find(orvane::test::kCardPin), std::string::npos) << agent.log();
}

TEST_F(TokenDesktopTest, TheCertificateIsChosenByClickingItsRow)
{
    ASSERT_NO_FATAL_FAILURE(startAgentWithCard());
    orvane::test::ChildAgent& agent = *agentProcess;
    const TokenSession& page = *session;
    ASSERT_EQ(page.call("Login", {orvane::test::kCardPin}), "||0||0||");

    auto choice = std::async(std::launch::async, [&page] { return page.call("SelectCertUI", {"0"}); });
    const std::string window = orvane::test::findWindow(agent.pid(), "");
    ASSERT_FALSE(window.empty()) << agent.log();
    // The table fills the window above the buttons; a row is about 20 high
    // below a header of about 25. Clicking the first row, then OK.
    xdotool({"mousemove", "--window", window, "85", "35", "click", "1"});
    clickAt(window, 180, 27, 300);
    EXPECT_EQ(choice.get(), "||0||0||");
    const std::string chosen = orvane::test::resultOf(page.call("GetSelectedCertCN"));
    EXPECT_TRUE(chosen == card.alpha.commonName || chosen == card.beta.commonName) << chosen;
}

// The panel's name field takes a path as a person types one: a folder of
// their choice and the name "report", to which the window adds ".pdf".
TEST_F(TokenDesktopTest, TheStatementIsWrittenInTheBrowsedFolder)
{
    ASSERT_NO_FATAL_FAILURE(startAgentWithCard());
    orvane::test::ChildAgent& agent = *agentProcess;
    const TokenSession& page = *session;
    ASSERT_EQ(page.call("Login", {orvane::test::kCardPin}), "||0||0||");
    const orvane::test::IssuedCert bank =
        pki.issue("bank", orvane::test::certSpec("/C=TW/O=Orvane Bank/CN=Statements", "digitalSignature"));
    const std::string document = orvane::test::pdfDocument(3000);
    const std::string message =
        orvane::test::base64(orvane::test::signedAndEnveloped(document, bank, card.cipher.cert));
    ASSERT_EQ(page.call("DecryptPdf", {message, "0"}), "||0||0||");

    const std::string chosen = home.path() + "/my statements";
    fs::create_directories(chosen);
    const orvane::test::WindowLayout layout([] { SavePdfWindowController().runModal(); });
    auto saved = std::async(std::launch::async, [&page] { return page.call("SavePdf", {}, 120s); });
    const std::string window = orvane::test::focusWindow(agent.pid(), "儲存PDF檔");
    ASSERT_FALSE(window.empty()) << agent.log();
    ASSERT_EQ(orvane::test::browseTo(agent.pid(), layout, window, "btnBrowserFilePath", "請選擇PDF檔儲存路徑",
                                     chosen + "/report"),
              "");
    layout.click(window, "btnOk");
    ASSERT_EQ(saved.get(), "||0||0||") << agent.log();

    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(home.path()))
        if (entry.path().extension() == ".pdf" || entry.path().filename() == ".pdf")
            written.push_back(entry.path().string());
    EXPECT_EQ(written, std::vector<std::string>{chosen + "/report.pdf"});
    EXPECT_EQ(orvane::test::readFile(chosen + "/report.pdf"), document);
    EXPECT_FALSE(fs::exists(fs::current_path() / ".pdf"));
}

} // namespace
