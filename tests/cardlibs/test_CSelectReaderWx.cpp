// The framework's reader choice window on the real toolkit under a display:
// the user opens the combo box with the mouse, moves to a reader with the
// keyboard and presses "確定[Q]", or leaves with "取消[C]".
#include <wx/choice.h>

#include "CSelectReader.h"
#include "WxTestSupport.h"

namespace orvane::test {
namespace {

using CSelectReaderWx = WxTest;

const std::string kTitle = "VEXO 身分識別中心";

TEST_F(CSelectReaderWx, TheUserPicksTheThirdReader)
{
    zelaatm::CSelectReader window;
    window.parseItems("Reader One\nReader Two\nReader «3» 00 01\n");
    std::string shown;
    UserThread user([&] {
        focusModalWindow("combo", kTitle);
        shown = choiceOf("combo");
        click("combo");
        xdotool({"key", "--delay", "100", "Down", "Down", "Return"});
        waitUntil(
            "combo",
            [](wxWindow& control) {
                const auto* choice = wxDynamicCast(&control, wxChoice);
                return choice && choice->GetSelection() == 2;
            },
            "the third reader is selected");
        click("pushButton");
    });
    EXPECT_EQ(window.runModal(), zelaatm::CSelectReader::Chosen);
    EXPECT_EQ(user.finish(), "");
    EXPECT_EQ(shown, "Reader One|Reader Two|Reader «3» 00 01| selected Reader One");
    EXPECT_EQ(window.getPszReader(), "Reader «3» 00 01");
    EXPECT_FALSE(windowVisible(kTitle)) << "the window stays on screen";
}

TEST_F(CSelectReaderWx, CancelChoosesNothing)
{
    zelaatm::CSelectReader window;
    window.parseItems("Reader One\nReader Two\n");
    UserThread user([] {
        focusModalWindow("cancelButton", kTitle);
        if (labelOf("pushButton") != "確定[Q]" || labelOf("cancelButton") != "取消[C]")
            throw std::runtime_error("the buttons read " + labelOf("pushButton") + " and " + labelOf("cancelButton"));
        click("cancelButton");
    });
    EXPECT_EQ(window.runModal(), zelaatm::CSelectReader::Cancelled);
    EXPECT_EQ(user.finish(), "");
    EXPECT_FALSE(window.getPszReader());
}

} // namespace
} // namespace orvane::test
