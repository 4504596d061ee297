// The settings window on the real toolkit, typed into with xdotool.
#include "WxTestSupport.h"

#include "SettingDlg.h"

namespace orvane::test {
namespace {

class WxSettingDlgTest : public WxTest {
protected:
    // Runs the settings window holding 100 lines while the user, in its
    // field, acts out steps; answers the result.
    int run(const std::function<void(const std::string& window)>& steps)
    {
        dialog.setLineNumber(100);
        UserThread user([&] {
            focusModalWindow("editLinesField", "自訂選項");
            // Keys sent before the window has put its focus in the field
            // would be lost: the user clicks into it first.
            click("editLinesField");
            steps(findWindow("自訂選項"));
        });
        const int result = dialog.runModal();
        EXPECT_EQ(user.finish(), "");
        return result;
    }

    SettingDlg dialog;
};

TEST_F(WxSettingDlgTest, LettersAreRefusedDigitsKeptAndReturnConfirms)
{
    EXPECT_EQ(run([](const std::string&) {
                  xdotool({"key", "--clearmodifiers", "ctrl+a", "BackSpace"});
                  xdotool({"type", "--delay", "30", "abc12"});
                  xdotool({"key", "Return"});
              }),
              1);
    EXPECT_EQ(dialog.lineNum(), 12);
}

TEST_F(WxSettingDlgTest, CancelButtonLeavesTheCount)
{
    EXPECT_EQ(run([](const std::string& window) {
                  xdotool({"type", "--delay", "30", "5"});
                  // The cancel button's middle: frame 30, 10, 80 × 30 in a 100 high window.
                  xdotool({"mousemove", "--window", window, "70", "75", "click", "1"});
              }),
              0);
    EXPECT_EQ(dialog.lineNum(), 100);
}

} // namespace
} // namespace orvane::test
