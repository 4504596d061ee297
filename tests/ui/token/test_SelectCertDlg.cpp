// The certificate choice window, on the scripted toolkit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ui/ScriptedToolkit.h>

#include "SelectCertDlg.h"

namespace {

class SelectCertDlgTest : public ::testing::Test {
protected:
    SelectCertDlgTest()
    {
        // Three rows, so the valid choices are 0 to 2; the run answers the index of the row and
        // not its serial.
        dialog.addData("Alice", "01", "20300101000000");
        dialog.addData("Bob", "02", "20310101000000");
        dialog.addData("Carol", "03", "20320101000000");
    }

    int run(const ui::ScriptedToolkit::Script& script)
    {
        toolkit.whenModal(script);
        return dialog.runModal();
    }

    ui::ScriptedToolkit toolkit;
    SelectCertDlg dialog;
};

TEST_F(SelectCertDlgTest, ShowsTheRowsAddedBeforeItOpened)
{
    run([this](ui::ScriptedWindow& hands) {
        const ui::Control& table = hands.window().control("myTableView");
        // Stops the script here if a column is missing, before the loop reads past the end.
        ASSERT_EQ(table.columns.size(), 3u);
        const char* titles[] = {"發給", "憑證序號", "有效到期日"};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(table.columns[i].title, titles[i]);
            EXPECT_EQ(table.columns[i].width, 170);
        }
        // Added while the window is open: it reaches dataArray(), which then holds 4 entries, but
        // the table keeps the 3 rows it opened with. An index chosen in the window still fits, as
        // the new row comes last.
        dialog.addData("Dave", "04", "20330101000000");
        EXPECT_EQ(table.rows, (std::vector<std::vector<std::string>>{{"Alice", "01", "20300101000000"},
                                                                     {"Bob", "02", "20310101000000"},
                                                                     {"Carol", "03", "20320101000000"}}));
        EXPECT_EQ(hands.text("confirmButton"), "確定");
        EXPECT_EQ(hands.text("cancelButton"), "取消");
        hands.click("cancelButton");
    });
    EXPECT_EQ(dialog.dataArray().size(), 4u);
}

// The row last clicked is the choice; a click below the rows changes nothing.
TEST_F(SelectCertDlgTest, ConfirmAnswersTheRowLastClicked)
{
    EXPECT_EQ(run([](ui::ScriptedWindow& hands) {
                  // Row 2 and then row 0, so that neither the first click nor the highest row can
                  // pass for the last one.
                  hands.clickRow("myTableView", 2);
                  hands.clickRow("myTableView", 0);
                  // Row 3 is the first position below the rows 0 to 2.
                  EXPECT_FALSE(hands.clickRow("myTableView", 3));
                  hands.click("confirmButton");
              }),
              0);
    EXPECT_EQ(dialog.index(), 0);
}

TEST_F(SelectCertDlgTest, ConfirmBeforeAnyClickWarnsAndKeepsTheWindow)
{
    EXPECT_EQ(run([this](ui::ScriptedWindow& hands) {
                  // Queued before the click, since the click opens the alert and returns only when
                  // the alert has closed. The alert's run takes this script as the next one
                  // waiting.
                  toolkit.whenModal([](ui::ScriptedWindow& alert) {
                      EXPECT_EQ(alert.title(), "警告訊息");
                      EXPECT_EQ(alert.text("textLabel"), "使用者未挑選憑證 !");
                      alert.click("confirmButton");
                  });
                  hands.click("confirmButton");
                  // Proves that the alert did open. Otherwise its script would still be waiting
                  // and the checks inside it would never have run.
                  EXPECT_EQ(toolkit.scriptsLeft(), 0u);
                  // Still -1, which stands for no choice, because 0 is a real row.
                  EXPECT_EQ(dialog.index(), -1);
                  hands.clickRow("myTableView", 1);
                  hands.click("confirmButton");
              }),
              1);
}

TEST_F(SelectCertDlgTest, CancelAnswersMinusOneWithOrWithoutAClick)
{
    for (bool clicked : {false, true}) {
        // A new dialog for each pass, so the row clicked in one cannot count in the other.
        SelectCertDlg another;
        another.addData("Alice", "01", "20300101000000");
        toolkit.whenModal([clicked](ui::ScriptedWindow& hands) {
            if (clicked)
                hands.clickRow("myTableView", 0);
            hands.click("cancelButton");
        });
        // With the click, row 0 was already chosen, yet the cancel must win over it.
        EXPECT_EQ(another.runModal(), SelectCertDlg::kCancelled) << "clicked: " << clicked;
    }
}

} // namespace
