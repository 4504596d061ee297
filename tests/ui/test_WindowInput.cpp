// What the user's input does to a window's controls, through the scripted
// toolkit's hands (the wx toolkit reports input through the same calls).
#include <gtest/gtest.h>

#include <stdexcept>

#include <ui/ScriptedToolkit.h>

#include "TestWindowSpec.h"

namespace {

// No modal run is needed: the hands act directly on the window. The member order matters, as the
// window comes from the toolkit and the hands refer to the window.
class WindowInputTest : public ::testing::Test {
protected:
    ui::ScriptedToolkit toolkit;
    std::unique_ptr<ui::Window> window = toolkit.createWindow(orvane::test::testSpec("input"));
    ui::ScriptedWindow hands{*window};
};

// Of "abxc" only the "x" is refused, giving three characters and three callbacks. A paste is taken
// or refused as a whole, so "xyz" leaves no "yz" behind. The backspace is an edit and makes the
// fourth callback.
TEST_F(WindowInputTest, RefusedEditLeavesTheTextAndRunsNoCallback)
{
    int changes = 0;
    window->addTextField("code", {0, 0, 100, 20});
    window->setValidator("code", [](const std::string& text) { return text.find('x') == std::string::npos; });
    window->onTextChange("code", [&] { ++changes; });
    EXPECT_EQ(hands.type("code", "abxc"), 3);
    EXPECT_EQ(hands.text("code"), "abc");
    EXPECT_EQ(changes, 3);
    EXPECT_FALSE(hands.paste("code", "xyz"));
    EXPECT_EQ(hands.text("code"), "abc");
    EXPECT_TRUE(hands.backspace("code"));
    EXPECT_EQ(hands.text("code"), "ab");
    window->setText("code", "from code");
    EXPECT_EQ(changes, 4) << "a text set by code is no edit";
}

// A change handler that cuts the field, as the password windows do.
TEST_F(WindowInputTest, ChangeHandlerMayRewriteTheField)
{
    window->addSecureField("pin", {0, 0, 100, 20});
    // The rewrite can't call the handler again, because text set by code runs no callback. After
    // "12345" the field goes back to "1234", and the "6" is cut the same way.
    window->onTextChange("pin", [&] {
        if (window->text("pin").size() > 4)
            window->setText("pin", window->text("pin").substr(0, 4));
    });
    hands.type("pin", "123456");
    EXPECT_EQ(hands.text("pin"), "1234");
}

// One callback per character, not per byte: a Chinese character takes three bytes in UTF-8, and a
// split one would show up in the list as broken text.
TEST_F(WindowInputTest, ChineseIsTypedCharacterByCharacter)
{
    window->addTextField("name", {0, 0, 100, 20});
    std::vector<std::string> seen;
    window->onTextChange("name", [&] { seen.push_back(window->text("name")); });
    hands.type("name", "憑證a");
    EXPECT_EQ(seen, (std::vector<std::string>{"憑", "憑證", "憑證a"}));
}

// Answers true only when an action ran; having none or being disabled both give false. Hence one
// action from three presses.
TEST_F(WindowInputTest, ReturnRunsTheFieldAction)
{
    int actions = 0;
    window->addTextField("line", {0, 0, 100, 20});
    EXPECT_FALSE(hands.pressReturn("line")) << "no action: Return does nothing";
    window->onAction("line", [&] { ++actions; });
    EXPECT_TRUE(hands.pressReturn("line"));
    window->setEnabled("line", false);
    EXPECT_FALSE(hands.pressReturn("line"));
    EXPECT_EQ(actions, 1);
}

// A click counts only when the button is both enabled and visible, so each state is switched off
// alone and restored before the next check. Of three clicks, one gets through.
TEST_F(WindowInputTest, DisabledOrHiddenControlsTakeNoInput)
{
    int clicks = 0;
    window->addButton("digit", {0, 0, 35, 35}, "7", {}, [&] { ++clicks; });
    window->addTextField("field", {0, 40, 100, 20});
    window->setEnabled("digit", false);
    EXPECT_FALSE(hands.click("digit"));
    window->setEnabled("digit", true);
    window->setVisible("digit", false);
    EXPECT_FALSE(hands.click("digit"));
    window->setVisible("digit", true);
    EXPECT_TRUE(hands.click("digit"));
    EXPECT_EQ(clicks, 1);
    window->setEnabled("field", false);
    EXPECT_EQ(hands.type("field", "abc"), 0);
    // The lambda is called on the spot to change one option and leave the others at their
    // defaults.
    window->addTextField("readonly", {0, 70, 100, 20}, [] {
        ui::FieldOptions options;
        options.editable = false;
        return options;
    }());
    EXPECT_FALSE(hands.paste("readonly", "x"));
}

// Three rows make 0 to 2 valid. The index 3, just past the end, and -1 are refused without a
// callback, so the handler may use its index unchecked.
TEST_F(WindowInputTest, RowClicksReportOnlyRowsThatExist)
{
    std::vector<int> clicked;
    window->addTable("certs", {0, 50, 300, 150}, {{"發給", 170}, {"憑證序號", 170}},
                     [&](int row) { clicked.push_back(row); });
    window->setRows("certs", {{"A", "01"}, {"B", "02"}, {"C", "03"}});
    EXPECT_TRUE(hands.clickRow("certs", 2));
    EXPECT_FALSE(hands.clickRow("certs", 3));
    EXPECT_FALSE(hands.clickRow("certs", -1));
    EXPECT_TRUE(hands.clickRow("certs", 0));
    EXPECT_EQ(clicked, (std::vector<int>{2, 0}));
}

// The callback reports only the user's choice: neither the initial selection of item 0 nor
// emptying the list runs it. An empty list has the index -1, which code must check before using it
// as an index.
TEST_F(WindowInputTest, ComboBoxStartsOnItsFirstItemAndFollowsTheChoice)
{
    std::vector<int> chosen;
    window->addComboBox("readers", {25, 60, 250, 30}, {"Reader A", "Reader B"},
                        [&](int index) { chosen.push_back(index); });
    EXPECT_EQ(window->selectedIndex("readers"), 0);
    EXPECT_TRUE(hands.select("readers", 1));
    EXPECT_FALSE(hands.select("readers", 2));
    EXPECT_EQ(window->selectedIndex("readers"), 1);
    EXPECT_EQ(chosen, (std::vector<int>{1}));
    window->setItems("readers", {});
    EXPECT_EQ(window->selectedIndex("readers"), -1);
}

// The box has already changed when the callback runs, so a handler reads the new state.
TEST_F(WindowInputTest, CheckBoxToggles)
{
    std::vector<bool> states;
    window->addCheckBox("debug", {0, 0, 100, 20}, "file log", false,
                        [&] { states.push_back(window->isChecked("debug")); });
    hands.toggle("debug");
    hands.toggle("debug");
    EXPECT_EQ(states, (std::vector<bool>{true, false}));
}

// A duplicate id and a control of the wrong kind both give invalid_argument, while an unknown id
// gives out_of_range.
TEST_F(WindowInputTest, IdsAreUniqueAndMustExist)
{
    window->addLabel("label", {0, 0, 10, 10}, "x");
    EXPECT_THROW(window->addLabel("label", {0, 0, 10, 10}, "y"), std::invalid_argument);
    EXPECT_THROW(window->text("nothing"), std::out_of_range);
    EXPECT_THROW(window->onTextChange("label", [] {}), std::invalid_argument);
}

TEST(MenuTest, CheckableItemFlipsBeforeItsActionRuns)
{
    std::vector<bool> seen;
    // Declared before it is filled so that the item's action can capture it by reference. The
    // assignment keeps the same object, and the reference stays valid.
    ui::Menu menu;
    menu = ui::Menu({{"show", "作業記錄", nullptr, false, false},
                     ui::MenuItem::separator(),
                     {"debug", "debug", [&] { seen.push_back(menu.isChecked("debug")); }, true, false}});
    menu.activate("debug");
    menu.activate("debug");
    // This item has no action; activating it must do nothing, not call an empty function.
    menu.activate("show");
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    EXPECT_THROW(menu.activate(""), std::out_of_range) << "a separator is no item";
}

} // namespace
