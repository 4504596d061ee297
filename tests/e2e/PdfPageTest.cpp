// A bank page in headless Chromium hands the customer a statement encrypted
// to the customer's certificate file (PFX), through the OrvaneAgent program
// on a display of the test's own (Xvfb): the agent's access window asks for
// the file, which the test picks with Browse in the real GTK chooser, and
// its password; the statement is then saved in Downloads, where the test
// finds exactly the bank's document. Skipped without Xvfb.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "AccessPfxWindowController.h"
#include "AgentTestSupport.h"
#include "BankStatementMessages.h"
#include "BrowserSupport.h"
#include "ChildAgent.h"
#include "DesktopSupport.h"
#include "SavePdfWindowController.h"
#include "TokenTestSupport.h"
#include "WindowLayout.h"
#include "support/display.h"
#include "support/test_pki.h"

namespace {

namespace fs = std::filesystem;
using e2e_test::reportedAnswer;
using nlohmann::json;
using orvane::test::WindowLayout;

const std::string kPassword = "statement pass";

class PdfPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_DISPLAY(!display.name().empty(), "no display: is Xvfb installed?");
        ASSERT_FALSE(e2e_test::HeadlessChromium::program().empty())
            << "chromium is missing (scripts/bootstrap installs it)";
        orvane::test::useDisplayAndHome(display, home.path());
        orvane::test::makeSettings(settings);
        orvane::test::writeFile(settings + "/peer-auth-text", orvane::test::kText + "\n");
        ASSERT_NO_FATAL_FAILURE(e2e_test::trustCa(home.path(), settings + "/ca.crt"));
        ASSERT_FALSE(orvane::test::portAccepts(orvane::test::kPort));
        fs::create_directories(downloads);
    }

    // What the customer does while the page runs: browses to the PFX in the
    // access window and types its password, then confirms the proposed
    // file in the PDF folder window.
    void openAndSave(const std::string& pfx)
    {
        const WindowLayout access([] { AccessPfxWindowController().runModal(); });
        const std::string window = orvane::test::focusWindow(agent->pid(), "憑證檔儲存資訊");
        ASSERT_FALSE(window.empty()) << agent->log();
        ASSERT_EQ(orvane::test::browseTo(agent->pid(), access, window, "btnBrowserFilePath", "請選擇憑藉證檔", pfx),
                  "");
        orvane::test::typeInto(access, window, "txtMima1", kPassword);
        access.click(window, "btnOk");

        const WindowLayout folder([] { SavePdfWindowController().runModal(); });
        const std::string saveWindow = orvane::test::focusWindow(agent->pid(), "儲存PDF檔");
        ASSERT_FALSE(saveWindow.empty()) << agent->log();
        folder.click(saveWindow, "btnOk");
    }

    // The files the agent saved in Downloads.
    std::vector<std::string> saved() const
    {
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(downloads))
            files.push_back(entry.path().string());
        return files;
    }

    orvane::test::PrivateDisplay display;
    orvane::test::TempDir home;
    const std::string settings = home.path() + "/.config/orvane-agent";
    // The agent's home is a folder of its own.
    const std::string downloads = home.path() + "/agent/Downloads";
    orvane::test::TestPki pki;
    std::unique_ptr<orvane::test::ChildAgent> agent;
};

TEST_F(PdfPageTest, AStatementIsOpenedWithThePfxPickedInTheChooser)
{
    const orvane::test::PfxStatement statement = orvane::test::pfxStatement(pki, kPassword, 2000);
    const std::string message = orvane::test::wrapped(statement.message);
    e2e_test::PageServer server(e2e_test::pageFiles("pdf.html"));
    orvane::test::writeFile(settings + "/allowed-origins", server.origin() + "\n");
    agent = std::make_unique<orvane::test::ChildAgent>(home.path() + "/agent", orvane::test::kDesktop);
    ASSERT_TRUE(agent->waitForLog(orvane::test::kStarted)) << agent->log();
    const std::string query =
        "text=" + orvane::test::formValue(orvane::test::kText) + "&message=" + orvane::test::formValue(message);
    const json outcome = e2e_test::runPage(server, server.url("/pdf.html?" + query), home.path() + "/browser", *agent,
                                           [this, &statement] { openAndSave(statement.pfx); });

    ASSERT_FALSE(outcome.contains("error")) << outcome.dump(2) << "\n" << agent->log();
    for (const char* method : {"VerifyServerResponse", "DecryptPdf", "SavePdf"})
        EXPECT_EQ(reportedAnswer(outcome, method), "||0||0||") << method;
    const std::vector<std::string> files = saved();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(orvane::test::readFile(files[0]), statement.document);
    EXPECT_EQ(agent->log().find(kPassword), std::string::npos);
}

} // namespace
