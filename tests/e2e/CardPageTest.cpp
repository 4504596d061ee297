// A bank page in headless Chromium asks the OrvaneAgent program for chip
// card ("ATM") and bank card ("CARD") sessions while a card sits in a
// reader: the agent answers a token for each, refuses every call made with
// it, and the card is never powered on nor sent a command. The browser, the
// agent, pcscd with the virtual reader and the card emulator share this
// program's private PC/SC sandbox (network and mount namespaces).
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include <support/card_emulator.h>
#include <support/pcsc_sandbox.h>

#include "AgentTestSupport.h"
#include "ChildAgent.h"
#include "HeadlessChromium.h"
#include "PageServer.h"
#include "TokenAgentFixture.h"

namespace {

namespace fs = std::filesystem;
using agent_test::CommandResult;
using agent_test::runCommand;
using e2e_test::HeadlessChromium;
using e2e_test::PageServer;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kTokenFail = "||-1||DLLToken fail||";

// A member of a JSON object, null when it is missing.
json memberOf(const json& object, const std::string& key)
{
    const auto member = object.find(key);
    return member != object.end() ? *member : json();
}

std::string textOf(const json& object, const std::string& key)
{
    const json member = memberOf(object, key);
    return member.is_string() ? member.get_ref<const std::string&>() : std::string();
}

class CardPageTest : public token_test::TokenAgentTest {
protected:
    void SetUp() override
    {
        token_test::TokenAgentTest::SetUp();
        ASSERT_FALSE(HeadlessChromium::program().empty()) << "chromium is missing (scripts/bootstrap installs it)";
        trustAgentCa();
        card.insert(0);
        // pcscd powers a new card on to read its answer to reset: the count
        // sees power-ons. That one is not the page's.
        ASSERT_GT(card.powerOns(), 0u);
        card.clearLog();
    }

    // The agent's CA in the NSS database of the test home, trusted to issue
    // server certificates, as a user who installed the agent has it.
    void trustAgentCa()
    {
        const std::string folder = home.path() + "/.pki/nssdb";
        fs::create_directories(folder);
        const std::string db = "sql:" + folder;
        const CommandResult made = runCommand({"certutil", "-N", "-d", db, "--empty-password"});
        ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
        const CommandResult added =
            runCommand({"certutil", "-A", "-d", db, "-n", "OrvaneAgent local CA", "-t", "C,,", "-i", caFile()});
        ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
    }

    orvane::test::PcscDaemon daemon;
    orvane::test::CardEmulator card{orvane::test::CardProfile::financial(1)};
};

TEST_F(CardPageTest, CardSessionsFromAPageNeverReachTheCard)
{
    PageServer server({{"/card.html", agent_test::readFile(std::string(ORVANE_E2E_PAGE_DIR) + "/card.html")}});
    writeSetting("allowed-origins", server.origin() + "\n");
    writeSetting("peer-auth-text", token_test::kText + "\n");
    agent_test::ChildAgent agent(file("agent"), token_test::kNoDisplay);
    ASSERT_TRUE(agent.waitForLog(token_test::kStarted)) << agent.log();

    std::optional<std::string> report;
    {
        const HeadlessChromium browser(file("browser"), server.url("/card.html"));
        ASSERT_TRUE(browser.started());
        report = server.waitForResult(60s);
        ASSERT_TRUE(report) << "the page reported nothing\n--- browser:\n"
                            << browser.output() << "\n--- agent:\n"
                            << agent.log();
    }
    const json outcome = json::parse(*report, nullptr, false);
    ASSERT_TRUE(outcome.is_object()) << *report;
    ASSERT_FALSE(outcome.contains("error")) << outcome.dump(2) << "\n" << agent.log();

    std::set<std::string> sessions;
    const json answers = memberOf(outcome, "answers");
    for (const char* kind : {"ATM", "CARD"}) {
        const json ofKind = memberOf(answers, kind);
        const std::string init = textOf(ofKind, "InitDLL");
        const std::string session = agent_test::tokenOf(init);
        EXPECT_TRUE(agent_test::isSessionToken(session)) << kind << ": " << init;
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
