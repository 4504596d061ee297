// The token windows on the real toolkit under a display, driven with real X
// events from xdotool; what the windows show is read from the wx controls.
#include "WxTestSupport.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

#include <wx/dialog.h>
#include <wx/grid.h>
#include <wx/toplevel.h>

#include "ICCardMsgBox.h"
#include "SavePfxDlg.h"
#include "SelectCertDlg.h"
#include "VerifyDlg.h"

namespace orvane::test {
namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

using WxTokenWindowsTest = WxTest;

// A card box of 30 seconds awaiting state, on a reader that never holds a card.
void awaitOnEmptyReader(ICCardMsgBox& box, int state)
{
    box.setMsg("%d");
    box.setTime(30);
    box.setType(state);
    box.setObjectPKCS11({[] { return 1; }, {}, {}});
}

// The user reads the code and the target digit off the screen, types the
// PIN and the code, and clicks the number button with the target digit.
TEST_F(WxTokenWindowsTest, VerifyDlgConfirmsWithTheTargetNumberButton)
{
    VerifyDlg dialog;
    UserThread user([] {
        focusModalWindow("PinEnter");
        const std::string code = labelOf("Captcha_label");
        const std::string target = labelOf("targetDigit");
        std::string targetBox;
        for (int i = 0; i < 10; ++i)
            if (labelOf("box" + std::to_string(i)) == target)
                targetBox = "box" + std::to_string(i);
        if (code.size() != 6 || targetBox.empty())
            throw std::runtime_error("no code or no target button: \"" + code + "\", \"" + target + "\"");

        click("PinEnter");
        xdotool({"type", "--delay", "30", "24 68"});
        click("AuthCodeEnter");
        xdotool({"type", "--delay", "30", lower(code)});
        waitUntil(
            targetBox, [](wxWindow& button) { return button.IsEnabled(); }, "the number buttons work");
        click(targetBox);
    });
    const int result = dialog.runModal();
    EXPECT_EQ(user.finish(), "");
    EXPECT_EQ(result, VerifyDlg::Confirmed);
    EXPECT_EQ(dialog.getPin().view(), "24 68");
}

// A row clicked with the mouse stays the choice when the keyboard moves
// the selection elsewhere.
TEST_F(WxTokenWindowsTest, SelectCertDlgAnswersTheClickedRowNotTheKeyboardSelection)
{
    SelectCertDlg dialog;
    for (const char* name : {"Alice", "Bob", "Carol"})
        dialog.addData(name, "01", "20300101000000");
    UserThread user([] {
        focusModalWindow("myTableView");
        clickAt(withControl<wxPoint>("myTableView", [](wxWindow& control) {
            auto& grid = dynamic_cast<wxGrid&>(control);
            const wxRect cell = grid.CellToRect(2, 0);
            return grid.GetGridWindow()->ClientToScreen(cell.GetPosition() + wxPoint(cell.width / 2, cell.height / 2));
        }));
        waitUntil(
            "myTableView", [](wxWindow& grid) { return dynamic_cast<wxGrid&>(grid).GetGridCursorRow() == 2; },
            "row 2 is clicked");
        xdotool({"key", "--delay", "50", "Up", "Up"});
        waitUntil(
            "myTableView", [](wxWindow& grid) { return dynamic_cast<wxGrid&>(grid).GetGridCursorRow() == 0; },
            "the keyboard moved to row 0");
        click("confirmButton");
    });
    const int result = dialog.runModal();
    EXPECT_EQ(user.finish(), "");
    EXPECT_EQ(result, 2);
}

// The poller, on its own thread with the real clock, ends the wx modal loop.
TEST_F(WxTokenWindowsTest, CardBoxEndsFromItsPollerWhenTheCardIsOut)
{
    ICCardMsgBox box;
    awaitOnEmptyReader(box, ICCardMsgBox::CardRemoved);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(box.runModal(), CountdownMsgBox::Met);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// The cancel button sits over the message and takes the click.
TEST_F(WxTokenWindowsTest, CardBoxCancelButtonAnswersOne)
{
    ICCardMsgBox box;
    awaitOnEmptyReader(box, ICCardMsgBox::CardInserted);
    UserThread user([] {
        focusModalWindow("cancelButton", "澄川金庫「網路銀行交易重新插拔卡」安全提示(Secuity Warning)");
        click("cancelButton");
    });
    EXPECT_EQ(box.runModal(), CountdownMsgBox::Cancelled);
    EXPECT_EQ(user.finish(), "");
}

// The save window of a PFX file: both passwords typed with the keyboard
// enable OK, which answers the proposed path and the two passwords.
TEST_F(WxTokenWindowsTest, SavePfxDlgTakesBothTypedPasswords)
{
    SavePfxDlg dialog;
    dialog.setLanguage(950);
    dialog.setMinMimawdLen(4);
    dialog.setMaxMimawdLen(8);
    dialog.setExportPfxFilePath("/home/user/");
    dialog.setExportPfxFileName("王小明");
    UserThread user([] {
        focusModalWindow("mimawdField", "輸入憑證檔案資訊");
        click("mimawdField");
        xdotool({"type", "--delay", "30", "pass12345"});
        click("mimawdREField");
        xdotool({"type", "--delay", "30", "pass1234"});
        waitUntil(
            "confirmButton", [](wxWindow& button) { return button.IsEnabled(); }, "OK is enabled");
        click("confirmButton");
    });
    const int result = dialog.runModal();
    EXPECT_EQ(user.finish(), "");
    EXPECT_EQ(result, SavePfxDlg::Confirmed);
    EXPECT_STREQ(dialog.getFullExportPfxFilePath(), "/home/user/王小明.pfx");
    EXPECT_STREQ(dialog.getMimawd(), "pass1234"); // the ninth character was cut
    EXPECT_STREQ(dialog.getMimawdRE(), "pass1234");
}

} // namespace
} // namespace orvane::test
