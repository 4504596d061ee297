/*
 * Shows the alert with and without texts set and ends it through its button, which answers 0. The
 * script reads the texts while the window is up.
 */
#include <gtest/gtest.h>

#include <ui/ScriptedToolkit.h>

#include "MyAlert.h"

namespace {

class MyAlertTest : public ::testing::Test {
protected:
    ui::ScriptedToolkit toolkit;
    MyAlert alert;
};

TEST_F(MyAlertTest, ShowsTitleAndTextUntilOk)
{
    alert.setMyTitle("注意(錯誤1次)");
    alert.setMyText("數字確認按鈕選擇錯誤，請重新輸入!");
    ui::Window* shown = nullptr;
    toolkit.whenModal([&](ui::ScriptedWindow& hands) {
        shown = &hands.window();
        EXPECT_EQ(hands.title(), "注意(錯誤1次)");
        EXPECT_EQ(hands.text("textLabel"), "數字確認按鈕選擇錯誤，請重新輸入!");
        hands.click("confirmButton");
    });
    EXPECT_EQ(alert.runModal(), 0);
    // Reads the window after runModal has returned, so the alert must keep it, hidden, for its own
    // lifetime.
    EXPECT_FALSE(shown->isShown());
}

TEST_F(MyAlertTest, UnsetAlertIsUntitledAndEmpty)
{
    toolkit.whenModal([](ui::ScriptedWindow& hands) {
        EXPECT_EQ(hands.title(), "");
        EXPECT_EQ(hands.text("textLabel"), "");
        hands.click("confirmButton");
    });
    EXPECT_EQ(alert.runModal(), 0);
}

} // namespace
