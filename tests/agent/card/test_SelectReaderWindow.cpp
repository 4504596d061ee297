// The agent's reader choice window on the scripted toolkit.
#include <gtest/gtest.h>

#include <ui/ScriptedToolkit.h>

#include "SelectReaderWindowController.h"

namespace {

class SelectReaderWindow : public ::testing::Test {
protected:
    ui::ScriptedToolkit toolkit;
    SelectReaderWindowController chooser;
};

TEST_F(SelectReaderWindow, EmptyNamesAreNotOfferedAndTheFirstIsSelected)
{
    chooser.setItems({"Reader A", "", "Reader B"});
    toolkit.whenModal([](ui::ScriptedWindow& hands) {
        EXPECT_EQ(hands.title(), "選擇讀卡機");
        EXPECT_EQ(hands.window().control("readerList").items, (std::vector<std::string>{"Reader A", "Reader B"}));
        EXPECT_EQ(hands.window().control("readerList").selected, 0);
        EXPECT_TRUE(hands.click("okBtn"));
    });
    EXPECT_EQ(chooser.runModal(), 1);
    EXPECT_EQ(chooser.selectReader(), "Reader A");
}

TEST_F(SelectReaderWindow, AnotherChoiceAndCancel)
{
    chooser.setItems({"Reader A", "Reader B"});
    toolkit.whenModal([](ui::ScriptedWindow& hands) {
        EXPECT_TRUE(hands.select("readerList", 1));
        EXPECT_TRUE(hands.click("okBtn"));
    });
    EXPECT_EQ(chooser.runModal(), 1);
    EXPECT_EQ(chooser.selectReader(), "Reader B");

    SelectReaderWindowController again;
    again.setItems({"Reader A", "Reader B"});
    again.setSelectReader("kept");
    toolkit.whenModal([](ui::ScriptedWindow& hands) { EXPECT_TRUE(hands.click("cancelBtn")); });
    EXPECT_EQ(again.runModal(), 0);
    EXPECT_EQ(again.selectReader(), "kept");
}

TEST_F(SelectReaderWindow, ConfirmingAnEmptyListStoresNoName)
{
    chooser.setItems({"", ""});
    chooser.setSelectReader("earlier");
    toolkit.whenModal([](ui::ScriptedWindow& hands) {
        EXPECT_TRUE(hands.window().control("readerList").items.empty());
        EXPECT_TRUE(hands.click("okBtn"));
    });
    EXPECT_EQ(chooser.runModal(), 1);
    EXPECT_FALSE(chooser.selectReader());
}

} // namespace
