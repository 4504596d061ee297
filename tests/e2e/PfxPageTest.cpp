// A bank page in headless Chromium signs with a certificate file (PFX)
// through the OrvaneAgent program: the page, served on loopback by the test,
// opens a PFX session, answers the agent's challenge with the browser's own
// SHA-256, opens the file it names with its password, signs a text with
// PKCS#7 and posts the answers back; the test checks the signature and the
// certificate with openssl. Without a display, the method that lets the
// user choose the file answers as cancelled.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "AgentTestSupport.h"
#include "BrowserSupport.h"
#include "ChildAgent.h"
#include "HeadlessChromium.h"
#include "PageServer.h"
#include "TokenAgentFixture.h"
#include "TokenTestSupport.h"
#include "support/test_pki.h"

namespace {

using e2e_test::reportedAnswer;
using e2e_test::reportText;
using nlohmann::json;
using orvane::test::CommandResult;
using orvane::test::runCommand;

// "Pay 中文 a+b&c 😀" and the UTF-16LE bytes the agent signs for it.
const std::string kData = "Pay \xe4\xb8\xad\xe6\x96\x87 a+b&c \xf0\x9f\x98\x80";
const std::string kDataUtf16le = std::string("P\0a\0y\0 \0\x2d\x4e\x87\x65 \0a\0+\0b\0&\0c\0 \0\x3d\xd8\x00\xde", 30);
// A password that form encoding must carry intact.
const std::string kPassword = "p+w&d 7";

class PfxPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(e2e_test::HeadlessChromium::program().empty())
            << "chromium is missing (scripts/bootstrap installs it)";
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() + "/.config").c_str(), 1);
        orvane::test::makeSettings(settings);
        orvane::test::writeFile(settings + "/peer-auth-text", orvane::test::kText + "\n");
        ASSERT_NO_FATAL_FAILURE(e2e_test::trustCa(home.path(), settings + "/ca.crt"));
        ASSERT_FALSE(orvane::test::portAccepts(orvane::test::kPort));

        orvane::test::CertSpec spec;
        spec.subject = "/C=TW/O=Orvane Bank/CN=Page PFX Signer";
        spec.keyUsage = "digitalSignature,nonRepudiation";
        signer = pki.issue("page", spec);
        pfx = pki.makePfx("page", signer, kPassword);
    }

    std::string file(const std::string& name) const { return home.path() + "/" + name; }

    // Serves the page, lets the browser run it, and returns its report.
    json runPage()
    {
        e2e_test::PageServer server(e2e_test::pageFiles("pfx.html"));
        orvane::test::writeFile(settings + "/allowed-origins", server.origin() + "\n");
        agent = std::make_unique<orvane::test::ChildAgent>(file("agent"), orvane::test::kNoDisplay);
        EXPECT_TRUE(agent->waitForLog(orvane::test::kStarted)) << agent->log();

        const std::string query = "text=" + orvane::test::formValue(orvane::test::kText) +
                                  "&folder=" + orvane::test::formValue(pfx.substr(0, pfx.rfind('/'))) +
                                  "&name=" + orvane::test::formValue(pfx.substr(pfx.rfind('/') + 1)) +
                                  "&password=" + orvane::test::formValue(kPassword) +
                                  "&data=" + orvane::test::formValue(kData);
        return e2e_test::runPage(server, server.url("/pfx.html?" + query), file("browser"), *agent);
    }

    orvane::test::TempDir home;
    const std::string settings = home.path() + "/.config/orvane-agent";
    orvane::test::TestPki pki;
    orvane::test::IssuedCert signer;
    std::string pfx;
    std::unique_ptr<orvane::test::ChildAgent> agent;
};

TEST_F(PfxPageTest, APageOfAnAllowedOriginSignsWithItsPfx)
{
    const json outcome = runPage();
    ASSERT_FALSE(outcome.contains("error")) << outcome.dump(2) << "\n" << agent->log();
    EXPECT_TRUE(orvane::test::isSessionToken(orvane::test::tokenOf(reportedAnswer(outcome, "InitDLL"))))
        << outcome.dump(2);
    const auto knowsText = outcome.find("agentKnowsText");
    EXPECT_TRUE(knowsText != outcome.end() && *knowsText == json(true)) << outcome.dump(2);
    for (const char* method : {"VerifyServerResponse", "SelectSignerEx"})
        EXPECT_EQ(reportedAnswer(outcome, method), "||0||0||") << method;
    EXPECT_EQ(reportText(outcome, "subject"), "CN=Page PFX Signer, C=TW, O=Orvane Bank");
    EXPECT_EQ(reportedAnswer(outcome, "XMLCAPI_IFXSign"), "||0||5070||");

    // The signature over the UTF-16LE bytes of the text, by the PFX's
    // certificate, as openssl reads it.
    e2e_test::expectSignedBy(reportText(outcome, "pkcs7"), kDataUtf16le, pki.ca().certPem, signer.certPem,
                             file("check"));

    // The certificate the page read is the PFX's own.
    const CommandResult fromPfx =
        runCommand({"openssl", "pkcs12", "-in", pfx, "-passin", "pass:" + kPassword, "-nokeys", "-clcerts"});
    ASSERT_EQ(fromPfx.exitCode, 0) << fromPfx.err;
    orvane::test::writeFile(file("pfx-cert.pem"), fromPfx.out);
    const std::string pfxDer = runCommand({"openssl", "x509", "-in", file("pfx-cert.pem"), "-outform", "DER"}).out;
    EXPECT_EQ(runCommand({"openssl", "base64", "-A"}, pfxDer).out, reportText(outcome, "certificate"));

    EXPECT_EQ(agent->log().find(kPassword), std::string::npos);
}

} // namespace
