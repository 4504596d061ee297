// The PDF folder window, on the scripted toolkit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <platform/Paths.h>
#include <support/scoped_env.h>
#include <support/temp_dir.h>
#include <ui/ScriptedToolkit.h>

#include "SavePdfWindowController.h"

namespace {

namespace fs = std::filesystem;

class SavePdfWindowControllerTest : public ::testing::Test {
protected:
    // The path is set before the run, as the window must show it when it opens.
    SavePdfWindowControllerTest() { controller.setPdfFilePath(proposed); }

    int run(const ui::ScriptedToolkit::Script& script)
    {
        toolkit.whenModal(script);
        return controller.runModal();
    }

    // The order of these members matters: folder is taken from scratch, and proposed from folder.
    orvane::test::TempDir scratch{"orvane-pdf"};
    const fs::path folder = scratch.path();
    const std::string proposed = (folder / "JC_20250314093015123.pdf").string();
    ui::ScriptedToolkit toolkit;
    SavePdfWindowController controller;
};

TEST_F(SavePdfWindowControllerTest, OkWithoutBrowsingKeepsTheProposedPath)
{
    EXPECT_EQ(run([this](ui::ScriptedWindow& hands) {
                  EXPECT_EQ(hands.text("lblFilePath"), proposed);
                  // The path is shown but cannot be typed over; it changes through the panel only.
                  EXPECT_FALSE(hands.window().control("lblFilePath").editable);
                  hands.click("btnOk");
              }),
              SavePdfWindowController::Ok);
    EXPECT_EQ(controller.pdfFilePath(), proposed);
    // No panel was opened, so nobody was asked about replacing a file and the caller cannot count
    // on consent.
    EXPECT_FALSE(controller.replaceConfirmed());
}

// The panel opens in the shown file's folder with an empty name; a chosen
// name gets ".pdf" unless it ends so in any case.
TEST_F(SavePdfWindowControllerTest, BrowsingShowsTheChosenPathAsPdf)
{
    // Only a path the panel answered unchanged was asked about replacing.
    struct Case {
        std::string chosen;
        std::string shown;
        bool replaceConfirmed;
    };
    const std::string other = (folder / "other").string();
    // "report" gains ".pdf", so the panel asked about another name and the flag stays false.
    // "report.Pdf" already ends so and is kept, with the flag true. "report.pdf.txt" has ".pdf"
    // only in the middle and gains a second one.
    const Case cases[] = {{other + "/report", other + "/report.pdf", false},
                          {other + "/report.Pdf", other + "/report.Pdf", true},
                          {other + "/report.pdf.txt", other + "/report.pdf.txt.pdf", false}};
    for (const Case& c : cases) {
        // A new controller for each case, so neither a path nor a flag is carried over from the
        // one before.
        SavePdfWindowController browsing;
        browsing.setPdfFilePath(proposed);
        // Queued before the click, because the scripted panel answers at once from this queue.
        toolkit.answerPanel(c.chosen);
        toolkit.whenModal([&](ui::ScriptedWindow& hands) {
            hands.click("btnBrowserFilePath");
            EXPECT_EQ(hands.text("lblFilePath"), c.shown);
            hands.click("btnOk");
        });
        EXPECT_EQ(browsing.runModal(), SavePdfWindowController::Ok);
        EXPECT_EQ(browsing.pdfFilePath(), c.shown);
        EXPECT_EQ(browsing.replaceConfirmed(), c.replaceConfirmed);
    }
    // The first of the three recorded panels, opened while the label still showed the proposed
    // path.
    const ui::SavePanel& panel = toolkit.savePanels().front();
    EXPECT_EQ(panel.title, "請選擇PDF檔儲存路徑");
    EXPECT_EQ(fs::path(panel.directory), folder);
    EXPECT_EQ(panel.fileName, "");
    EXPECT_TRUE(panel.canCreateDirectories);
}

// A panel cancelled, or naming no path, leaves the shown path: never a
// bare ".pdf".
TEST_F(SavePdfWindowControllerTest, CancelledPanelKeepsThePathAndCancelAnswersEmpty)
{
    // The answers are used in this order: a cancelled panel, a panel that names no path, then a
    // real choice.
    toolkit.answerPanel(std::nullopt);
    toolkit.answerPanel(std::string());
    toolkit.answerPanel((folder / "report").string());
    EXPECT_EQ(run([this](ui::ScriptedWindow& hands) {
                  for (int i = 0; i < 2; ++i) {
                      hands.click("btnBrowserFilePath");
                      EXPECT_EQ(hands.text("lblFilePath"), proposed);
                  }
                  // This third panel does change the shown path, so the cancel after it has to
                  // drop a new choice and not merely the proposed one.
                  hands.click("btnBrowserFilePath");
                  hands.click("btnCancel");
              }),
              SavePdfWindowController::Cancel);
    EXPECT_EQ(controller.pdfFilePath(), "");
}

// A shown path whose folder is gone opens the panel in Downloads.
TEST_F(SavePdfWindowControllerTest, PanelStartsInDownloadsWhenTheFolderIsGone)
{
    orvane::test::ScopedEnv home("HOME", folder.string());
    // Points at a folder the test does not create, so the desktop settings of the machine running
    // the test cannot name another download folder.
    orvane::test::ScopedEnv config("XDG_CONFIG_HOME", (folder / "config").string());
    controller.setPdfFilePath("/nonexistent/orvane/JC_1.pdf");
    toolkit.answerPanel(std::nullopt);
    run([](ui::ScriptedWindow& hands) {
        hands.click("btnBrowserFilePath");
        hands.click("btnCancel");
    });
    EXPECT_EQ(toolkit.savePanels().at(0).directory, platform::downloadsDirectory());
    // Ties the expected folder to the HOME set above; the check before it would also hold if both
    // sides were wrong in the same way.
    EXPECT_EQ(platform::downloadsDirectory(), (folder / "Downloads").string());
}

} // namespace
