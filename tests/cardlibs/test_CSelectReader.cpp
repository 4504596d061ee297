// The reader choice window on the scripted toolkit.
#include <gtest/gtest.h>

#include <ui/ScriptedToolkit.h>

#include "CSelectReader.h"

namespace {

using zelaatm::CSelectReader;

// A name counts only once its line feed is seen, so the B in "A\nB" is dropped. An empty line
// between two line feeds is still an item, and a text without any line feed gives none.
TEST(CSelectReaderItems, EachNameEndsWithALineFeed)
{
    const struct {
        const char* text;
        std::vector<std::string> items;
    } cases[] = {
        {"A\nB reader #2\n", {"A", "B reader #2"}},
        {"A\nB", {"A"}},
        {"A\n\nC\n", {"A", "", "C"}},
        {"", {}},
        {"no line feed", {}},
    };
    for (const auto& c : cases) {
        // A fresh window for each case keeps the items of one text out of the next.
        CSelectReader window;
        window.parseItems(c.text);
        EXPECT_EQ(window.items(), c.items) << c.text;
    }
}

class CSelectReaderRun : public ::testing::Test {
protected:
    ui::ScriptedToolkit toolkit;
    CSelectReader window;
};

TEST_F(CSelectReaderRun, ChoosesTheSelectedName)
{
    window.parseItems("Reader One\nReader Two\nReader «3»\n");
    // The steps are registered first and run once runModal shows the window.
    toolkit.whenModal([](ui::ScriptedWindow& hands) {
        EXPECT_EQ(hands.title(), "VEXO 身分識別中心");
        EXPECT_EQ(hands.text("readerLabel"), "讀卡機");
        // The first name is already selected when the window opens; index 2 below is the third
        // one.
        EXPECT_EQ(hands.window().control("combo").selected, 0);
        EXPECT_TRUE(hands.select("combo", 2));
        EXPECT_TRUE(hands.click("pushButton"));
    });
    EXPECT_EQ(window.runModal(), CSelectReader::Chosen);
    EXPECT_EQ(window.getPszReader(), "Reader «3»");
}

TEST_F(CSelectReaderRun, UntouchedListGivesTheFirstName)
{
    window.parseItems("Reader One\nReader Two\n");
    toolkit.whenModal([](ui::ScriptedWindow& hands) { hands.click("pushButton"); });
    EXPECT_EQ(window.runModal(), CSelectReader::Chosen);
    EXPECT_EQ(window.getPszReader(), "Reader One");
}

TEST_F(CSelectReaderRun, CancelAndAnEmptyListChooseNothing)
{
    toolkit.whenModal([](ui::ScriptedWindow& hands) {
        // No items were parsed, so nothing can be chosen: the confirm button is disabled and a
        // click on it reports false. Cancelling is the way out.
        EXPECT_FALSE(hands.isEnabled("pushButton"));
        EXPECT_FALSE(hands.click("pushButton"));
        EXPECT_TRUE(hands.click("cancelButton"));
    });
    EXPECT_EQ(window.runModal(), CSelectReader::Cancelled);
    // No name is held after a cancel, which differs from holding an empty name.
    EXPECT_FALSE(window.getPszReader());
}

} // namespace
