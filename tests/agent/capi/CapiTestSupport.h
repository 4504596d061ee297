#pragma once
// The PFX back-end in the test process on the real certificate library (the
// target defines ZELA_LIBRARY) and the scripted toolkit: a home and settings
// folder of the test's own, the test PKI's PFX files, and the openssl
// command line to check what the back-end signs and encrypts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <ui/ScriptedToolkit.h>

#include "LibObjectCAPI.h"
#include "TokenTestSupport.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "support/files.h"

namespace orvane::test {

inline const std::string kPassword = "pfx-pass";
inline const std::string kSubject = "/C=TW/O=Orvane Bank/CN=Orvane Signer";

using orvane::test::readFile;

inline std::string base64Decode(const std::string& text, const TempDir& dir)
{
    writeFile(dir.file("b64.txt"), text);
    runChecked({"openssl", "base64", "-d", "-A", "-in", dir.file("b64.txt"), "-out", dir.file("b64.bin")});
    return readFile(dir.file("b64.bin"));
}

// Answers the back-end's challenge as a page holding the text does.
inline void passChallenge(LibObjectCAPI& capi)
{
    const std::string challenge = capi.GetServerAuth();
    ASSERT_EQ(capi.VerifyServerResponse(responseTo(kText, challenge).c_str()), 0);
}

class CapiBackEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(home.path() + "/orvane-agent");
        std::ofstream(home.path() + "/orvane-agent/peer-auth-text") << kText << "\n";
        signer = pki.issue("signer", certSpec(kSubject));
        pfxPath = pki.makePfx("signer", signer, kPassword);
    }

    void TearDown() override { capi.reset(); }

    static CertSpec certSpec(const std::string& subject, const std::string& notBefore = "",
                             const std::string& notAfter = "")
    {
        CertSpec spec;
        spec.subject = subject;
        spec.notBefore = notBefore;
        spec.notAfter = notAfter;
        return spec;
    }

    // A new back-end past the challenge (or not).
    LibObjectCAPI& backEnd(bool authenticated = true, int language = 437)
    {
        capi = std::make_unique<LibObjectCAPI>(language, ZELA_LIBRARY);
        EXPECT_TRUE(capi->libraryLoaded());
        if (authenticated)
            passChallenge(*capi);
        return *capi;
    }

    std::string folderOf(const std::string& path) const { return std::filesystem::path(path).parent_path().string(); }
    std::string nameOf(const std::string& path) const { return std::filesystem::path(path).filename().string(); }

    // Opens the test signer's PFX the way a page names it.
    int chooseSigner(LibObjectCAPI& c, const std::string& filter = "//S_C=TW//")
    {
        return c.SelectSignerEx(filter.c_str(), folderOf(pfxPath).c_str(), nameOf(pfxPath).c_str(), kPassword.c_str(),
                                "", 0, 0);
    }

    // The signer window answers with a path (browsed) and a password, or Cancel.
    void whenSignerWindow(const std::string& path, const std::string& password, bool confirm = true)
    {
        toolkit.answerPanel(path);
        toolkit.whenModal([password, confirm](ui::ScriptedWindow& hands) {
            hands.click("browseButton");
            hands.type("mimawdField", password);
            hands.click(confirm ? "confirmButton" : "cancelButton");
        });
    }

    // The signer window is confirmed as it was preset.
    void whenSignerWindowConfirmed()
    {
        toolkit.whenModal([](ui::ScriptedWindow& hands) { hands.click("confirmButton"); });
    }

    TempDir home{"capi"};
    ScopedEnv homeEnv{"HOME", home.path()};
    ScopedEnv config{"XDG_CONFIG_HOME", home.path()};
    TestPki pki;
    IssuedCert signer;
    std::string pfxPath;
    ui::ScriptedToolkit toolkit;
    std::unique_ptr<LibObjectCAPI> capi;
};

} // namespace orvane::test
