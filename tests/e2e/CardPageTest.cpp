// A bank page in headless Chromium asks the OrvaneAgent program for chip
// card ("ATM") and bank card ("CARD") sessions while a card sits in a
// reader: the agent answers a token for each, refuses every call made with
// it, and the card is never powered on nor sent a command. The browser, the
// agent, pcscd with the virtual reader and the card emulator share this
// program's private PC/SC sandbox (network and mount namespaces).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include <support/card_emulator.h>
#include <support/pcsc_sandbox.h>

#include "BrowserSupport.h"
#include "TokenAgentFixture.h"

namespace {

using e2e_test::HeadlessChromium;
using e2e_test::PageServer;
using nlohmann::json;

const std::string kTokenFail = "||-1||DLLToken fail||";

class CardPageTest : public orvane::test::TokenAgentTest {
protected:
    void SetUp() override
    {
        orvane::test::TokenAgentTest::SetUp();
        ASSERT_FALSE(HeadlessChromium::program().empty()) << "chromium is missing (scripts/bootstrap installs it)";
        e2e_test::trustCa(home.path(), caFile());
        card.insert(0);
        // pcscd powers a new card on to read its answer to reset: the count
        // sees power-ons. That one is not the page's.
        ASSERT_GT(card.powerOns(), 0u);
        card.clearLog();
    }

    orvane::test::PcscDaemon daemon;
    orvane::test::CardEmulator card{orvane::test::CardProfile::financial(1)};
};

TEST_F(CardPageTest, CardSessionsFromAPageNeverReachTheCard)
{
    PageServer server(e2e_test::pageFiles("card.html"));
    writeSetting("allowed-origins", server.origin() + "\n");
    writeSetting("peer-auth-text", orvane::test::kText + "\n");
    orvane::test::ChildAgent agent(file("agent"), orvane::test::kNoDisplay);
    ASSERT_TRUE(agent.waitForLog(orvane::test::kStarted)) << agent.log();

    const json outcome = e2e_test::runPage(server, server.url("/card.html"), file("browser"), agent);
    ASSERT_FALSE(outcome.contains("error")) << outcome.dump(2) << "\n" << agent.log();

    std::set<std::string> sessions;
    const json answers = outcome.value("answers", json::object());
    for (const char* kind : {"ATM", "CARD"}) {
        const json ofKind = answers.value(kind, json::object());
        const std::string init = e2e_test::reportText(ofKind, "InitDLL");
        const std::string session = orvane::test::tokenOf(init);
        EXPECT_TRUE(orvane::test::isSessionToken(session)) << kind << ": " << init;
        EXPECT_EQ(session.size(), 36u) << kind;
        EXPECT_EQ(init, "||0||" + session + "||") << kind;
        sessions.insert(session);
        ASSERT_EQ(ofKind.size(), 9u) << ofKind.dump(2);
        for (const auto& [method, answer] : ofKind.items()) {
            if (method != "InitDLL") {
                EXPECT_EQ(answer, kTokenFail) << kind << " " << method;
            }
        }
    }
    EXPECT_EQ(sessions.size(), 2u);

    EXPECT_EQ(card.powerOns(), 0u);
    EXPECT_TRUE(card.log().empty()) << card.log().size() << " commands reached the card";
}

} // namespace
