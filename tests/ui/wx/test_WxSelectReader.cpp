// The reader choice window on the real toolkit: its pop-up offers the named
// readers only, OK keeps the first one, Cancel keeps the earlier choice.
#include "SelectReaderWindowController.h"
#include "WxTestSupport.h"

namespace orvane::test {
namespace {

using WxSelectReaderTest = WxTest;

const std::string kTitle = "選擇讀卡機";

TEST_F(WxSelectReaderTest, OkWithoutAChangeTakesTheFirstNamedReader)
{
    SelectReaderWindowController chooser;
    chooser.setItems({"Reader A", "", "Reader B"});
    std::string shown;
    UserThread user([&] {
        focusModalWindow("okBtn", kTitle);
        shown = choiceOf("readerList");
        click("okBtn");
    });
    EXPECT_EQ(chooser.runModal(), SelectReaderWindowController::kOk);
    EXPECT_EQ(user.finish(), "");
    EXPECT_EQ(shown, "Reader A|Reader B| selected Reader A");
    EXPECT_EQ(chooser.selectReader(), "Reader A");
    EXPECT_FALSE(windowVisible(kTitle)) << "the window stays on screen";
}

TEST_F(WxSelectReaderTest, CancelKeepsTheEarlierChoice)
{
    SelectReaderWindowController chooser;
    chooser.setItems({"Reader A", "", "Reader B"});
    chooser.setSelectReader("Reader B");
    UserThread user([&] {
        focusModalWindow("cancelBtn", kTitle);
        click("cancelBtn");
    });
    EXPECT_EQ(chooser.runModal(), SelectReaderWindowController::kCancel);
    EXPECT_EQ(user.finish(), "");
    EXPECT_EQ(chooser.selectReader(), "Reader B");
}

} // namespace
} // namespace orvane::test
