// The framework's PIN window on the real toolkit under a display: the user
// types the PIN with xdotool and clicks "確定"; the card receives it packed.
#include "WxTestSupport.h"

#include <support/card_emulator.h>
#include <support/pcsc_sandbox.h>

#include "AtmTestSupport.h"
#include "CInputPINDlg.h"
#include "CZELAATMCtrl.h"

namespace orvane::test {
namespace {


using AtmPinWindowWx = WxTest;

// With an empty PIN argument the controller asks for one in its window. Two commands reach the
// card after the log is cleared, and the second must carry what was typed.
TEST_F(AtmPinWindowWx, VerifyPinAsksForThePinAndSendsItPacked)
{
    PcscDaemon daemon;
    CardEmulator card(CardProfile::financial(1));
    card.insert(0);
    zelaatm::CZELAATMCtrl ctrl(kPeerText);
    openGate(ctrl);
    ASSERT_EQ(ctrl.ConnectCard(), 0);
    card.clearLog();

    // VerifyPin blocks while its window is modal, so the typing runs on a second thread that has
    // to be started before the call. A step that throws is expected to show up as a non-empty text
    // from finish().
    UserThread user([] {
        focusModalWindow("pass_input", zelaatm::CInputPINDlg::kTitle);
        click("pass_input");
        xdotool({"type", "--delay", "30", "1234"});
        // Return in the field confirms nothing: the window stays.
        xdotool({"key", "Return"});
        if (!windowVisible(zelaatm::CInputPINDlg::kTitle))
            throw std::runtime_error("Return closed the window");
        click("confirm");
    });
    const int result = ctrl.VerifyPin("");
    EXPECT_EQ(user.finish(), "");
    EXPECT_EQ(result, 0);
    ASSERT_EQ(card.log().size(), 2u);
    // Two digits go into each byte and the rest of the 8 bytes is filled with F, so 1234 becomes
    // 12 34 and six times FF.
    EXPECT_EQ(hexText(card.log()[1]),
              "0020001008"
              "1234FFFFFFFFFFFF");
}

TEST_F(AtmPinWindowWx, OpensAtTheScreensLowerLeftCorner)
{
    zelaatm::CInputPINDlg window;
    UserThread user([] {
        focusModalWindow("pass_input", zelaatm::CInputPINDlg::kTitle);
        const wxRect frame = withControl<wxRect>(
            "pass_input", [](wxWindow& field) { return wxGetTopLevelParent(&field)->GetScreenRect(); });
        const wxRect screen = withControl<wxRect>("pass_input", [](wxWindow&) { return wxGetClientDisplayRect(); });
        // The left edge must match exactly, while the bottom may end up to 40 pixels higher: with
        // a screen bottom of 1079, a frame bottom of 1039 still passes.
        if (frame.GetLeft() != screen.GetLeft() || frame.GetBottom() < screen.GetBottom() - 40)
            throw std::runtime_error("the window is not at the screen origin");
        click("cancelButton");
    });
    EXPECT_EQ(window.runModal(), zelaatm::CInputPINDlg::Cancelled);
    EXPECT_EQ(user.finish(), "");
    // After a cancel there is no PIN at all, which callers can tell from the result being false in
    // a condition.
    EXPECT_FALSE(window.getPin());
}

} // namespace
} // namespace orvane::test
