#pragma once
// The OrvaneAgent program started with the real token library beside it, a
// SoftHSM2 token under a vendor's module name, and helpers for openssl
// checks of what the page gets back; or started on a display of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AgentTestSupport.h"
#include "ChildAgent.h"
#include "DesktopSupport.h"
#include "TokenSession.h"
#include "support/softhsm.h"
#include "support/test_pki.h"
#include "support/display.h"

namespace token_test {

inline const std::vector<std::string> kNoDisplay = {"DISPLAY=", "WAYLAND_DISPLAY="};
inline const std::string kText = "9F8E7D6C-5B4A-3928-1706";
inline const std::string kPin = "73915048";
inline const std::string kStarted = "資料接收及處理程序已啟動";

// What the openssl command writes for the arguments and input; a failed run
// fails the test.
inline std::string openssl(std::vector<std::string> args, const std::string& input = "")
{
    args.insert(args.begin(), "openssl");
    const agent_test::CommandResult result = agent_test::runCommand(args, input);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

inline std::string base64(const std::string& bytes)
{
    return openssl({"base64", "-A"}, bytes);
}

inline std::string unbase64(const std::string& text)
{
    return openssl({"base64", "-d", "-A"}, text);
}

class TokenAgentTest : public orvane::test::SoftHsmTest {
protected:
    void SetUp() override
    {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() + "/.config").c_str(), 1);
        agent_test::makeSettings(settings);
        ASSERT_FALSE(agent_test::portAccepts(agent_test::kPort));
    }

    void writeSetting(const std::string& name, const std::string& content)
    {
        agent_test::writeFile(settings + "/" + name, content);
    }

    // A token holding a signing certificate with its key; the agent's module
    // list names a missing module and SoftHSM2 as the maker's own module.
    void prepareToken()
    {
        token = hsm.initToken("Orvane Card", kPin);
        signer =
            pki.issue("signer", orvane::test::certSpec("/C=TW/O=Orvane/CN=Signer", "digitalSignature,nonRepudiation"));
        hsm.importKey(token, signer.keyPem, orvane::test::kSignId, "Signer");
        hsm.writeCertificate(token, signer.certDer, orvane::test::kSignId, "Signer");
        writeSetting("pkcs11-modules",
                     "/nonexistent/libHiCOSPKCS11.so\n" + hsm.vendorModule(orvane::test::kZELAModule) + "\n");
    }

    std::string file(const std::string& name) const { return home.path() + "/" + name; }

    // Decodes the Base64 signature into sig.bin and runs the openssl check.
    int verifyPkcs1(const std::string& signatureB64, std::vector<std::string> check)
    {
        agent_test::writeFile(file("sig.b64"), signatureB64);
        agent_test::runCommand({"openssl", "base64", "-d", "-A", "-in", file("sig.b64"), "-out", file("sig.bin")});
        check.insert(check.begin(), "openssl");
        const agent_test::CommandResult result = agent_test::runCommand(check);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        return result.exitCode;
    }

    agent_test::TempDir home;
    const std::string settings = home.path() + "/.config/orvane-agent";
    std::string caFile() const { return settings + "/ca.crt"; }
    orvane::test::TestPki pki;
    orvane::test::IssuedCert signer;
    orvane::test::Token token;
};

// The agent without a display and a page's session with it.
class TokenPageTest : public TokenAgentTest {
protected:
    // The agent started with the page's text in its settings.
    void startAgent()
    {
        writeSetting("peer-auth-text", kText + "\n");
        agent = std::make_unique<agent_test::ChildAgent>(file("agent"), kNoDisplay);
        ASSERT_TRUE(agent->waitForLog(kStarted)) << agent->log();
        page = std::make_unique<TokenSession>(caFile());
    }

    // The agent with the signing token of prepareToken.
    void startWithToken()
    {
        prepareToken();
        startAgent();
    }

    // The page past the challenge with the card found, logged in.
    void logIn(const std::string& pin = kPin)
    {
        ASSERT_EQ(page->authenticate(kText), "||0||0||");
        ASSERT_EQ(page->call("SetTokenType", {"2"}), "||0||0||");
        ASSERT_EQ(page->call("GetCardStatus"), "||0||0||");
        ASSERT_EQ(page->call("Login", {pin}), "||0||0||");
    }

    std::unique_ptr<agent_test::ChildAgent> agent;
    std::unique_ptr<TokenSession> page;
};

// The agent on a display of the test's own (Xvfb) with the page's text in
// its settings. Skipped without Xvfb.
class DesktopAgentTest : public orvane::test::SoftHsmTest {
protected:
    explicit DesktopAgentTest(std::string text) : text_(std::move(text)) {}

    void SetUp() override
    {
        ORVANE_REQUIRE_DISPLAY(!display.name().empty(), "no display: is Xvfb installed?");
        agent_test::useDisplayAndHome(display, home.path());
        agent_test::makeSettings(settings);
        agent_test::writeFile(settings + "/peer-auth-text", text_ + "\n");
        ASSERT_FALSE(agent_test::portAccepts(agent_test::kPort));
    }

    // The agent on the display, and a page's session past the challenge.
    void startAgent()
    {
        agentProcess.emplace(home.path() + "/agent", agent_test::kDesktop, true, agentProgram());
        ASSERT_TRUE(agentProcess->waitForLog(kStarted)) << agentProcess->log();
        session.emplace(settings + "/ca.crt");
        ASSERT_EQ(session->authenticate(text_), "||0||0||");
    }

    // The agent's executable.
    virtual std::string agentProgram() const { return ORVANE_AGENT_PROGRAM; }

    // The agent ends before the members of the derived fixture it may
    // still use.
    void TearDown() override
    {
        session.reset();
        agentProcess.reset();
    }

    agent_test::PrivateDisplay display;
    agent_test::TempDir home;
    const std::string settings = home.path() + "/.config/orvane-agent";
    std::optional<agent_test::ChildAgent> agentProcess;
    std::optional<TokenSession> session;

private:
    std::string text_;
};

} // namespace token_test
