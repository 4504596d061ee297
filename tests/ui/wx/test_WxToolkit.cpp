// The wx toolkit's services besides windows: the clipboard and the status
// item on a desktop without a tray (Xvfb has none).
#include "WxTestSupport.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

namespace orvane::test {
namespace {

class WxToolkitTest : public WxTest {};

TEST_F(WxToolkitTest, ClipboardTakesTheText)
{
    toolkit().setClipboardText("first");
    toolkit().setClipboardText("清除作業記錄\nline two");
    wxTextDataObject data;
    {
        wxClipboardLocker locker;
        ASSERT_TRUE(!!locker);
        ASSERT_TRUE(wxTheClipboard->GetData(data));
    }
    EXPECT_EQ(data.GetText().utf8_string(), "清除作業記錄\nline two");
}

TEST_F(WxToolkitTest, StatusItemWithoutTrayKeepsItsMenu)
{
    int shown = 0;
    auto item = toolkit().createStatusItem("/nonexistent.png",
                                           ui::Menu({{"viewLogger", "作業記錄", [&] { ++shown; }, false, false}}));
    EXPECT_FALSE(item->isShown());
    item->menu().activate("viewLogger");
    EXPECT_EQ(shown, 1);
}

} // namespace
} // namespace orvane::test
