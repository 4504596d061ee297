#pragma once
// The OrvaneAgent program on a display of its own (Xvfb) with a PFX session
// past the challenge: what the tests that drive the PFX windows with
// xdotool share. Skipped without Xvfb.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "ChildAgent.h"
#include "DesktopSupport.h"
#include "TokenTestSupport.h"
#include "support/display.h"
#include "support/test_pki.h"

namespace orvane::test {

class CapiDesktopFixture : public ::testing::Test {
protected:
    static inline const std::string kText = "1F2E3D4C-5B6A-7980-A1B2";
    static inline const std::string kPassword = "desk-pass";

    void SetUp() override
    {
        ORVANE_REQUIRE_DISPLAY(!display.name().empty(), "no display: is Xvfb installed?");
        useDisplayAndHome(display, home.path());
        makeSettings(settings);
        writeFile(settings + "/peer-auth-text", kText + "\n");
        ASSERT_FALSE(portAccepts(kPort));
        ASSERT_NO_FATAL_FAILURE(startAgent());

        CertSpec spec;
        spec.subject = "/C=TW/O=Orvane Bank/CN=Desk Signer";
        signer = pki.issue("desk", spec);
        pfx = pki.makePfx("desk", signer, kPassword);
    }

    void TearDown() override { agent.reset(); }

    // A new agent process (the running one stopped first) and a new session
    // past the challenge.
    void startAgent()
    {
        agent.reset();
        agent.emplace(agentHome(), kDesktop, true);
        // The log files stay across runs: this run's line is one more.
        ASSERT_TRUE(agent->waitForLogCount("資料接收及處理程序已啟動", ++starts)) << agent->log();
        token = tokenOf(curlPostForm(caFile(), "InitDLL=CAPI"));
        const std::string challenge = resultOf(call("GetServerAuth"));
        ASSERT_EQ(call("VerifyServerResponse", {responseTo(kText, challenge)}), "||0||0||");
    }

    std::string agentHome() const { return home.path() + "/agent"; }

    std::string caFile() const { return settings + "/ca.crt"; }

    // A page's call; one that waits for windows the test answers is given
    // a longer `limit`.
    std::string call(const std::string& method, const std::vector<std::string>& params = {},
                     std::chrono::seconds limit = 15s) const
    {
        return curlPostForm(caFile(), methodForm(token, method, params), limit);
    }

    // The PEM certificate the test CA issues for a request the agent makes
    // with a new key, kept by the agent until the certificate comes back.
    std::string issueForNewKey(const std::string& commonName)
    {
        const std::string csr = resultOf(call("CreatePKCS10", {commonName, "2048", "1"}));
        if (csr.empty())
            return "";
        writeFile(home.path() + "/req.pem",
                  "-----BEGIN CERTIFICATE REQUEST-----\n" + csr + "\n-----END CERTIFICATE REQUEST-----\n");
        const std::string issued = home.path() + "/issued.pem";
        const CommandResult made =
            runCommand({"openssl", "x509", "-req", "-in", home.path() + "/req.pem", "-CA", pki.ca().certPem, "-CAkey",
                        pki.ca().keyPem, "-set_serial", "77", "-days", "30", "-out", issued});
        return made.exitCode == 0 ? readFile(issued) : "";
    }

    PrivateDisplay display;
    TempDir home;
    const std::string settings = home.path() + "/.config/orvane-agent";
    std::optional<ChildAgent> agent;
    std::size_t starts = 0;
    std::string token;
    TestPki pki;
    IssuedCert signer;
    std::string pfx;
};

} // namespace orvane::test
