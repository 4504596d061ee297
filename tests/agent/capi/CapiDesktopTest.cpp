// The OrvaneAgent program on a display of its own (Xvfb): a page's signer
// choice opens the real signer window, where the PFX password is typed and
// confirmed with xdotool. Skipped without Xvfb.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "CapiDesktopFixture.h"

namespace {

using orvane::test::resultOf;
using orvane::test::xdotool;

const std::string kTitle = "Certificate File Information";
// The signer window is 270 high; OK and Cancel are 80 x 25 at x 30 and
// 190, 10 above the bottom.
constexpr int kWindowHeight = 270;
constexpr int kSaveWindowHeight = 400;

void clickAt(const std::string& window, int x, int yFromBottom, int height = kWindowHeight)
{
    xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(height - yFromBottom), "click", "1"});
}

class CapiDesktopTest : public orvane::test::CapiDesktopFixture {
protected:
    // The page names the file but not its password: the window asks for it.
    std::future<std::string> chooseWithWindow()
    {
        const std::string folder = pfx.substr(0, pfx.rfind('/'));
        const std::string name = pfx.substr(pfx.rfind('/') + 1);
        return std::async(std::launch::async, [this, folder, name] {
            return call("SelectSignerEx", {"//S_C=TW//", folder, name, "", "", "0"});
        });
    }

    // The page accepts its issued certificate; in the save window the user
    // types the password in both fields and presses OK.
    std::string acceptWithSaveWindow(const std::string& certificate, const std::string& password)
    {
        auto accepted =
            std::async(std::launch::async, [this, certificate] { return call("AcceptPKCS7", {certificate}); });
        const std::string window = orvane::test::findWindow(agent->pid(), "Enter PFX File information");
        if (window.empty())
            return "no save window: " + agent->log();
        xdotool({"windowfocus", "--sync", window});
        // Fields and OK of the 400 x 400 window, from its bottom edge.
        for (const int field : {185, 115}) {
            clickAt(window, 200, field, kSaveWindowHeight);
            xdotool({"type", "--delay", "30", password});
        }
        clickAt(window, 330, 40, kSaveWindowHeight);
        return accepted.get();
    }
};

TEST_F(CapiDesktopTest, ThePasswordIsTypedInTheSignerWindow)
{
    auto choice = chooseWithWindow();
    const std::string window = orvane::test::findWindow(agent->pid(), kTitle);
    ASSERT_FALSE(window.empty()) << agent->log();
    xdotool({"windowfocus", "--sync", window});
    // Into the password field ({15, 50, 270, 40}) first: keys typed before
    // the window has put its focus there would be lost.
    clickAt(window, 150, 70);
    xdotool({"type", "--delay", "30", kPassword});
    clickAt(window, 70, 22);
    EXPECT_EQ(choice.get(), "||0||0||");

    const std::string p7 = resultOf(call("SignPkcs7", {"desk data", "16384"}));
    ASSERT_NE(p7, "");
    orvane::test::writeFile(home.path() + "/p7.b64", p7);
    const orvane::test::CommandResult verified =
        orvane::test::runCommand({"sh", "-c",
                                  "openssl base64 -d -A -in '" + home.path() +
                                      "/p7.b64' | openssl cms -verify -binary -inform DER "
                                      "-CAfile '" +
                                      pki.ca().certPem + "' -out /dev/null"});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_EQ(agent->log().find(kPassword), std::string::npos);
}

TEST_F(CapiDesktopTest, CancelAnswersTheCancelCode)
{
    auto choice = chooseWithWindow();
    const std::string window = orvane::test::findWindow(agent->pid(), kTitle);
    ASSERT_FALSE(window.empty()) << agent->log();
    clickAt(window, 230, 22);
    EXPECT_EQ(choice.get(), "||0||5070||");
}

// A request's key waits on disk across agent runs. The save window is typed
// into twice and confirmed: without the key file the existing PFX stays
// byte for byte; with it, the PFX holds the issued certificate and opens
// with the typed password.
TEST_F(CapiDesktopTest, TheSaveWindowWritesThePfxOnlyWithItsKey)
{
    const std::string certificate = issueForNewKey("Desk Save");
    ASSERT_FALSE(certificate.empty()) << call("GetErrorCode");

    // A fresh agent holds no key in memory: with the key file away, nothing
    // is written over the existing file.
    const std::string target = agentHome() + "/Desk Save.pfx";
    orvane::test::writeFile(target, "the user's only copy");
    const std::string before = orvane::test::sha256Hex(orvane::test::readFile(target));
    std::vector<std::filesystem::path> keyFiles;
    for (const auto& entry : std::filesystem::directory_iterator(agentHome()))
        if (entry.path().extension() == ".p8")
            keyFiles.push_back(entry.path());
    ASSERT_EQ(keyFiles.size(), 1u);
    const std::filesystem::path away = home.path() + "/away.p8";
    std::filesystem::rename(keyFiles[0], away);
    ASSERT_NO_FATAL_FAILURE(startAgent());
    EXPECT_EQ(acceptWithSaveWindow(certificate, kPassword), "||0||5204||");
    EXPECT_EQ(orvane::test::sha256Hex(orvane::test::readFile(target)), before);

    std::filesystem::rename(away, keyFiles[0]);
    ASSERT_EQ(acceptWithSaveWindow(certificate, kPassword), "||0||0||");
    const orvane::test::CommandResult opened = orvane::test::runCommand(
        {"openssl", "pkcs12", "-legacy", "-in", target, "-passin", "pass:" + kPassword, "-nokeys", "-clcerts"});
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    const std::string pem = opened.out.substr(opened.out.find("-----BEGIN CERTIFICATE-----"));
    EXPECT_EQ(pem, certificate);
    EXPECT_EQ(agent->log().find(kPassword), std::string::npos);
}

// The mobile export shows the signer window even with the file and password
// given; once the user confirms, the page gets the encrypted key record,
// which the log files hold by length only, as they hold no password.
TEST_F(CapiDesktopTest, TheMobileRecordIsAnsweredButNotLogged)
{
    orvane::test::writeFile(settings + "/mobile-key-suffix", "ABCD\n");
    const std::string folder = pfx.substr(0, pfx.rfind('/'));
    const std::string name = pfx.substr(pfx.rfind('/') + 1);
    auto exported = std::async(std::launch::async, [this, folder, name] {
        return call("ExportMobileFromPfx", {folder, name, kPassword, "0", "0"});
    });
    const std::string window = orvane::test::findWindow(agent->pid(), kTitle);
    ASSERT_FALSE(window.empty()) << agent->log();
    clickAt(window, 70, 22);
    const std::string record = resultOf(exported.get());
    ASSERT_GT(record.size(), 100u) << record;
    EXPECT_EQ(call("GetExportedPfxFileName"), "||0||" + name + "||");

    const std::string log = agent->log();
    EXPECT_NE(log.find("ExportMobileFromPfx"), std::string::npos);
    EXPECT_EQ(log.find(record.substr(0, 40)), std::string::npos);
    EXPECT_EQ(log.find(kPassword), std::string::npos);
}

} // namespace
