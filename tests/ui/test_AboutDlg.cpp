/*
 * Plays a user's clicks against the about window and checks that OK and the close box both end it
 * with 0. The texts are read inside the script, while the window is up.
 */
#include <gtest/gtest.h>

#include <ui/ScriptedToolkit.h>

#include "AboutDlg.h"

namespace {

TEST(AboutDlgTest, ShowsNameAndVersionAndEndsWithOk)
{
    ui::ScriptedToolkit toolkit;
    AboutDlg dialog;
    ui::Window* shown = nullptr;
    toolkit.whenModal([&](ui::ScriptedWindow& hands) {
        shown = &hands.window();
        EXPECT_EQ(hands.title(), "關於 安控中介軟體");
        const std::string text = hands.text("aboutLabel");
        EXPECT_EQ(text.substr(0, text.find("\r\n")), "安控中介軟體, 4.3.1.6");
        EXPECT_NE(text.find("\r\n"), std::string::npos) << "a second line follows";
        EXPECT_EQ(hands.text("confirmButton"), "確定");
        hands.click("confirmButton");
    });
    EXPECT_EQ(dialog.runModal(), 0);
    // The pointer outlives the modal run, so the dialog must hide its window, not destroy it,
    // before it goes itself.
    EXPECT_FALSE(shown->isShown());
}

TEST(AboutDlgTest, CloseBoxEndsItToo)
{
    ui::ScriptedToolkit toolkit;
    AboutDlg dialog;
    toolkit.whenModal([](ui::ScriptedWindow& hands) { hands.close(); });
    EXPECT_EQ(dialog.runModal(), 0);
}

} // namespace
