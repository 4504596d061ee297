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
#include "support/encoding.h"
#include "support/openssl_tool.h"
#include "support/softhsm.h"
#include "support/test_pki.h"
#include "support/display.h"

namespace orvane::test {

inline const std::vector<std::string> kNoDisplay = {"DISPLAY=", "WAYLAND_DISPLAY="};
inline const std::string kPin = "73915048";

class TokenAgentTest : public SoftHsmTest {
protected:
    void SetUp() override
    {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() + "/.config").c_str(), 1);
        makeSettings(settings);
        ASSERT_FALSE(portAccepts(kPort));
    }

    void writeSetting(const std::string& name, const std::string& content)
    {
        writeFile(settings + "/" + name, content);
    }

    // A token holding a signing certificate with its key; the agent's module
    // list names a missing module and SoftHSM2 as the maker's own module.
    void prepareToken(const std::string& pin = kPin)
    {
        token = hsm.initToken("Orvane Card", pin);
        signer = pki.issue("signer", certSpec("/C=TW/O=Orvane/CN=Signer", "digitalSignature,nonRepudiation"));
        hsm.importKey(token, signer.keyPem, kSignId, "Signer");
        hsm.writeCertificate(token, signer.certDer, kSignId, "Signer");
        writeSetting("pkcs11-modules", "/nonexistent/libHiCOSPKCS11.so\n" + hsm.vendorModule(kZELAModule) + "\n");
    }

    std::string file(const std::string& name) const { return home.path() + "/" + name; }

    // Decodes the Base64 signature into sig.bin and runs the openssl check.
    int verifyPkcs1(const std::string& signatureB64, std::vector<std::string> check)
    {
        writeFile(file("sig.b64"), signatureB64);
        runCommand({"openssl", "base64", "-d", "-A", "-in", file("sig.b64"), "-out", file("sig.bin")});
        check.insert(check.begin(), "openssl");
        const CommandResult result = runCommand(check);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        return result.exitCode;
    }

    TempDir home;
    const std::string settings = home.path() + "/.config/orvane-agent";
    std::string caFile() const { return settings + "/ca.crt"; }
    TestPki pki;
    IssuedCert signer;
    Token token;
};

// The agent without a display and a page's session with it.
class TokenPageTest : public TokenAgentTest {
protected:
    // The agent started with the page's text in its settings.
    void startAgent()
    {
        writeSetting("peer-auth-text", kText + "\n");
        agent = std::make_unique<ChildAgent>(file("agent"), kNoDisplay);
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
        ASSERT_EQ(page->authenticate(kText), "||0||0||") << agent->log();
        ASSERT_EQ(page->call("SetTokenType", {"2"}), "||0||0||") << agent->log();
        ASSERT_EQ(page->call("GetCardStatus"), "||0||0||") << agent->log();
        ASSERT_EQ(page->call("Login", {pin}), "||0||0||") << agent->log();
    }

    std::unique_ptr<ChildAgent> agent;
    std::unique_ptr<TokenSession> page;
};

// The agent on a display of the test's own (Xvfb) with the page's text in
// its settings. Skipped without Xvfb.
class DesktopAgentTest : public SoftHsmTest {
protected:
    explicit DesktopAgentTest(std::string text) : text_(std::move(text)) {}

    void SetUp() override
    {
        ORVANE_REQUIRE_DISPLAY(!display.name().empty(), "no display: is Xvfb installed?");
        useDisplayAndHome(display, home.path());
        makeSettings(settings);
        writeFile(settings + "/peer-auth-text", text_ + "\n");
        ASSERT_FALSE(portAccepts(kPort));
    }

    // The agent on the display, and a page's session past the challenge.
    void startAgent()
    {
        agentProcess.emplace(home.path() + "/agent", kDesktop, true, agentProgram());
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

    PrivateDisplay display;
    TempDir home;
    const std::string settings = home.path() + "/.config/orvane-agent";
    std::optional<ChildAgent> agentProcess;
    std::optional<TokenSession> session;

private:
    std::string text_;
};

} // namespace orvane::test
