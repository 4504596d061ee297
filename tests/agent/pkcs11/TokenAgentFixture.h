#pragma once
// The OrvaneAgent program started with the real token library beside it, a
// SoftHSM2 token under a vendor's module name, and helpers for openssl
// checks of what the page gets back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "support/softhsm.h"
#include "support/test_pki.h"

namespace token_test {

inline const std::vector<std::string> kNoDisplay = {"DISPLAY=", "WAYLAND_DISPLAY="};
inline const std::string kText = "9F8E7D6C-5B4A-3928-1706";
inline const std::string kPin = "73915048";
inline const std::string kStarted = "資料接收及處理程序已啟動";

class TokenAgentTest : public orvane::test::SoftHsmTest {
protected:
    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() + "/.config").c_str(), 1);
        agent_test::makeSettings(settings);
        ASSERT_FALSE(agent_test::portAccepts(agent_test::kPort));
    }

    void writeSetting(const std::string& name, const std::string& content) {
        agent_test::writeFile(settings + "/" + name, content);
    }

    // A token holding a signing certificate with its key; the agent's module
    // list names a missing module and SoftHSM2 as the maker's own module.
    void prepareToken() {
        token = hsm.initToken("Orvane Card", kPin);
        signer = pki.issue("signer", orvane::test::certSpec("/C=TW/O=Orvane/CN=Signer",
                                                             "digitalSignature,nonRepudiation"));
        hsm.importKey(token, signer.keyPem, orvane::test::kSignId, "Signer");
        hsm.writeCertificate(token, signer.certDer, orvane::test::kSignId, "Signer");
        writeSetting("pkcs11-modules",
                     "/nonexistent/libHiCOSPKCS11.so\n" + hsm.vendorModule(orvane::test::kZELAModule) + "\n");
    }

    std::string file(const std::string& name) const { return home.path() + "/" + name; }

    // Decodes the Base64 signature into sig.bin and runs the openssl check.
    int verifyPkcs1(const std::string& signatureB64, std::vector<std::string> check) {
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

} // namespace token_test
