// The Browse button of each PFX window, in the
// OrvaneAgent program on a display of its own (Xvfb): the test clicks
// Browse, picks the file or folder in the real GTK chooser as a person does
// (its location field, then Return or its select button), finishes the
// window, and checks what the page's call did with the choice.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "AccessPfxWindowController.h"
#include "BankStatementMessages.h"
#include "CapiDesktopFixture.h"
#include "ChangePfxPasswdDlg.h"
#include "SavePdfWindowController.h"
#include "SavePfxDlg.h"
#include "SelectPfxDlg.h"
#include "WindowLayout.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::test::CommandResult;
using orvane::test::readFile;
using orvane::test::resultOf;
using orvane::test::runCommand;
using orvane::test::typeInto;
using orvane::test::WindowLayout;
using orvane::test::xdotool;

class CapiBrowseDesktopTest : public orvane::test::CapiDesktopFixture {
protected:
    // Starts a page's call; its answer waits for the windows and choosers
    // the test goes through.
    std::future<std::string> callAsync(const std::string& method, const std::vector<std::string>& params)
    {
        return std::async(std::launch::async, [this, method, params] { return call(method, params, 120s); });
    }

    // The window with this title in front; the test fails without it.
    std::string windowTitled(const std::string& title)
    {
        const std::string window = orvane::test::focusWindow(agent->pid(), title);
        if (window.empty())
            ADD_FAILURE() << "no window \"" << title << "\"\n" << agent->log();
        return window;
    }

    std::string browse(const WindowLayout& layout, const std::string& window, const std::string& browseButton,
                       const std::string& chooserTitle, const std::string& path, bool folder = false)
    {
        return orvane::test::browseTo(agent->pid(), layout, window, browseButton, chooserTitle, path, folder);
    }

    std::string folderOf(const std::string& name) const
    {
        const std::string folder = home.path() + "/" + name;
        fs::create_directories(folder);
        return folder;
    }
};

// SelectSigner gives the window no file: the user browses to it.
TEST_F(CapiBrowseDesktopTest, TheSignerWindowSignsWithTheBrowsedFile)
{
    const WindowLayout layout([] { SelectPfxDlg().runModal(); });
    auto selected = callAsync("SelectSigner", {"//S_C=TW//", "0", "0"});
    const std::string window = windowTitled("Certificate File Information");
    ASSERT_FALSE(window.empty());
    ASSERT_EQ(browse(layout, window, "browseButton", "", pfx), "");
    typeInto(layout, window, "mimawdField", kPassword);
    layout.click(window, "confirmButton");
    ASSERT_EQ(selected.get(), "||0||0||");

    const std::string p7 = resultOf(call("SignPkcs7", {"browsed data", "16384"}));
    ASSERT_NE(p7, "");
    orvane::test::writeFile(home.path() + "/p7.b64", p7);
    const CommandResult verified =
        runCommand({"sh", "-c",
                    "openssl base64 -d -A -in '" + home.path() +
                        "/p7.b64' | openssl cms -verify -binary -inform DER -CAfile '" + pki.ca().certPem + "'"});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_EQ(verified.out, std::string("b\0r\0o\0w\0s\0e\0d\0 \0d\0a\0t\0a\0", 24));
}

// The folder chosen with Browse takes the certificate's name.
TEST_F(CapiBrowseDesktopTest, TheSaveWindowWritesThePfxInTheBrowsedFolder)
{
    const std::string certificate = issueForNewKey("Desk Browse");
    ASSERT_FALSE(certificate.empty()) << call("GetErrorCode");
    const std::string chosen = folderOf("chosen folder");
    const WindowLayout layout([] { SavePfxDlg().runModal(); });
    auto accepted = callAsync("AcceptPKCS7", {certificate});
    const std::string window = windowTitled("Enter PFX File information");
    ASSERT_FALSE(window.empty());
    ASSERT_EQ(browse(layout, window, "browseButton", "", chosen, true), "");
    typeInto(layout, window, "mimawdField", kPassword);
    typeInto(layout, window, "mimawdREField", kPassword);
    layout.click(window, "confirmButton");
    ASSERT_EQ(accepted.get(), "||0||0||") << agent->log();

    const std::string target = chosen + "/Desk Browse.pfx";
    const CommandResult opened = runCommand(
        {"openssl", "pkcs12", "-legacy", "-in", target, "-passin", "pass:" + kPassword, "-nokeys", "-clcerts"});
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_EQ(opened.out.substr(opened.out.find("-----BEGIN CERTIFICATE-----")), certificate);
    EXPECT_FALSE(fs::exists("/Desk Browse.pfx"));
}

// The page names no file: the file browsed to gets the new password.
TEST_F(CapiBrowseDesktopTest, TheChangeWindowChangesTheBrowsedFile)
{
    const std::string file = folderOf("mine") + "/mine.pfx";
    fs::copy_file(pfx, file);
    const std::string newPassword = "new-desk-pass";
    const WindowLayout layout([] { ChangePfxPasswdDlg().runModal(); });
    auto changed = callAsync("ChangePfxPasswd", {"", "", "", "", "0"});
    const std::string window = windowTitled("Change PFX File Password");
    ASSERT_FALSE(window.empty());
    ASSERT_EQ(browse(layout, window, "browseButton", "", file), "");
    typeInto(layout, window, "mimawdOriField", kPassword);
    typeInto(layout, window, "mimawdField", newPassword);
    typeInto(layout, window, "mimawdREField", newPassword);
    layout.click(window, "confirmButton");
    ASSERT_EQ(changed.get(), "||0||0||") << agent->log();

    const auto opens = [&file](const std::string& password) {
        return runCommand({"openssl", "pkcs12", "-legacy", "-in", file, "-passin", "pass:" + password, "-noout"})
                   .exitCode == 0;
    };
    EXPECT_TRUE(opens(newPassword));
    EXPECT_FALSE(opens(kPassword));
    // The file the test PKI made is untouched.
    EXPECT_EQ(runCommand({"openssl", "pkcs12", "-in", pfx, "-passin", "pass:" + kPassword, "-noout"}).exitCode, 0);
}

// The access window's path field only shows the file browsed to: with it
// the statement opens, and is saved as the bank sent it.
TEST_F(CapiBrowseDesktopTest, ThePdfIsOpenedWithTheBrowsedPfx)
{
    const orvane::test::PfxStatement statement = orvane::test::pfxStatement(pki, kPassword, 1500);
    const WindowLayout access([] { AccessPfxWindowController().runModal(); });
    auto decrypted = callAsync("DecryptPdf", {statement.message, "0"});
    const std::string window = windowTitled("憑證檔儲存資訊");
    ASSERT_FALSE(window.empty());
    ASSERT_EQ(browse(access, window, "btnBrowserFilePath", "請選擇憑藉證檔", statement.pfx), "");
    typeInto(access, window, "txtMima1", kPassword);
    access.click(window, "btnOk");
    ASSERT_EQ(decrypted.get(), "||0||0||") << agent->log();

    const std::string downloads = agentHome() + "/Downloads";
    fs::create_directories(downloads);
    const WindowLayout folder([] { SavePdfWindowController().runModal(); });
    auto saved = callAsync("SavePdf", {});
    const std::string saveWindow = windowTitled("儲存PDF檔");
    ASSERT_FALSE(saveWindow.empty());
    folder.click(saveWindow, "btnOk");
    ASSERT_EQ(saved.get(), "||0||0||") << agent->log();
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(downloads))
        files.push_back(entry.path().string());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(readFile(files[0]), statement.document);
}

} // namespace
