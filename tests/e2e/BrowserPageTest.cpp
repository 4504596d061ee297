// A bank page in headless Chromium signs with a SoftHSM2 card through the
// OrvaneAgent program: the page, served on loopback by the test, answers the
// agent's challenge with the browser's own SHA-256, logs in, signs with
// PKCS#7 and posts what it got back to the test, which checks the signature
// with openssl. The browser trusts the agent's CA from its NSS database, as a
// user who installed the agent has it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "AgentTestSupport.h"
#include "ChildAgent.h"
#include "HeadlessChromium.h"
#include "BrowserSupport.h"
#include "PageServer.h"
#include "TokenAgentFixture.h"
#include "TokenTestSupport.h"

namespace {

using e2e_test::HeadlessChromium;
using e2e_test::PageServer;
using nlohmann::json;
using orvane::test::ChildAgent;
using orvane::test::CommandResult;
using orvane::test::runCommand;

// "Pay 中文 a+b&c 😀": form escapes, Chinese and a character beyond the
// Basic Multilingual Plane, and the UTF-16LE bytes the agent signs for it.
const std::string kData = "Pay \xe4\xb8\xad\xe6\x96\x87 a+b&c \xf0\x9f\x98\x80";
const std::string kDataUtf16le = std::string("P\0a\0y\0 \0\x2d\x4e\x87\x65 \0a\0+\0b\0&\0c\0 \0\x3d\xd8\x00\xde", 30);

class BrowserPageTest : public orvane::test::TokenAgentTest {
protected:
    void SetUp() override
    {
        orvane::test::TokenAgentTest::SetUp();
        ASSERT_FALSE(HeadlessChromium::program().empty()) << "chromium is missing (scripts/bootstrap installs it)";
        e2e_test::trustCa(home.path(), caFile());
        writeSetting("peer-auth-text", orvane::test::kText + "\n");
    }

    static std::unique_ptr<PageServer> servePage()
    {
        return std::make_unique<PageServer>(e2e_test::pageFiles("sign.html"));
    }

    void startAgent()
    {
        agent = std::make_unique<ChildAgent>(file("agent"), orvane::test::kNoDisplay);
        ASSERT_TRUE(agent->waitForLog(orvane::test::kStarted)) << agent->log();
    }

    // Opens the signing page of the server in the browser and returns what
    // the page reported; the browser is gone when this returns.
    json runPage(PageServer& server)
    {
        const std::string query = "text=" + orvane::test::formValue(orvane::test::kText) +
                                  "&tokenType=2&pin=" + orvane::test::formValue(orvane::test::kPin) +
                                  "&data=" + orvane::test::formValue(kData);
        return e2e_test::runPage(server, server.url("/sign.html?" + query), file("browser"), *agent);
    }

    std::unique_ptr<ChildAgent> agent;
};

TEST_F(BrowserPageTest, APageOfAnAllowedOriginSignsWithTheCard)
{
    prepareToken();
    const std::unique_ptr<PageServer> server = servePage();
    writeSetting("allowed-origins", server->origin() + "\n");
    startAgent();

    const json outcome = runPage(*server);
    ASSERT_FALSE(outcome.contains("error")) << outcome.dump(2) << "\n" << agent->log();
    EXPECT_TRUE(orvane::test::isSessionToken(orvane::test::tokenOf(e2e_test::reportedAnswer(outcome, "InitDLL"))))
        << outcome.dump(2);
    EXPECT_EQ(outcome.value("agentKnowsText", json()), json(true));
    for (const char* method :
         {"VerifyServerResponse", "SetTokenType", "GetCardStatus", "Login", "SelectCert", "SignPKCS7"})
        EXPECT_EQ(e2e_test::reportedAnswer(outcome, method), "||0||0||") << method;

    // The signature over the UTF-16LE bytes of the text, by the card's
    // certificate, as openssl reads it.
    orvane::test::writeFile(file("pkcs7.b64"), e2e_test::reportText(outcome, "pkcs7"));
    ASSERT_EQ(
        runCommand({"openssl", "base64", "-d", "-A", "-in", file("pkcs7.b64"), "-out", file("pkcs7.der")}).exitCode, 0);
    const CommandResult verified =
        runCommand({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", file("pkcs7.der"), "-CAfile",
                    pki.ca().certPem, "-purpose", "any", "-signer", file("signer.pem")});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_EQ(verified.out, kDataUtf16le);
    EXPECT_EQ(runCommand({"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", file("signer.pem")}).out,
              runCommand({"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", signer.certPem}).out);
}

TEST_F(BrowserPageTest, TheSamePageFromAnOriginNotAllowedIsRefused)
{
    const std::unique_ptr<PageServer> allowed = servePage();
    const std::unique_ptr<PageServer> foreign = servePage();
    writeSetting("allowed-origins", allowed->origin() + "\n");
    startAgent();

    // The refusal is the preflight answer: the browser gets an empty body
    // and no session is made.
    const json outcome = runPage(*foreign);
    EXPECT_EQ(e2e_test::reportedAnswer(outcome, "InitDLL"), "") << outcome.dump(2);
    EXPECT_FALSE(outcome.contains("pkcs7"));
    const std::string log = agent->log();
    EXPECT_NE(log.find("headerOrigin : " + foreign->origin()), std::string::npos) << log;
    EXPECT_NE(log.find("No Match Host whitelist!!!"), std::string::npos) << log;
    EXPECT_EQ(log.find("call processRequest() 執行 InitDLL"), std::string::npos) << log;
}

} // namespace
