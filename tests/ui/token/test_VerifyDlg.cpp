// The PIN window with code and number buttons, on the scripted toolkit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include <ui/ScriptedToolkit.h>

#include "VerifyDlg.h"

namespace {

// The 31 characters a code may hold: no 0, I, O, Q or S. The tests use it as a set to check a code
// against and, through sizeof less the closing null, as a count.
constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPRTUVWXYZ";

std::string box(int i)
{
    return "box" + std::to_string(i);
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The number button that shows the target digit, and one that does not.
std::string targetBox(ui::ScriptedWindow& hands)
{
    // Compares titles, not positions, because the digits are shuffled. Throwing, unlike an EXPECT,
    // stops a script that has no button left to click.
    for (int i = 0; i < 10; ++i)
        if (hands.text(box(i)) == hands.text("targetDigit"))
            return box(i);
    throw std::logic_error("no number button shows the target digit");
}

std::string wrongBox(ui::ScriptedWindow& hands)
{
    // The ten digits differ, so when button 0 shows the target, button 1 cannot; any other target
    // makes button 0 a wrong one.
    return targetBox(hands) == box(0) ? box(1) : box(0);
}

bool numberButtonsEnabled(ui::ScriptedWindow& hands)
{
    // The ten buttons must switch together: a count of 1 to 9 throws, so false means that all ten
    // are disabled and not merely some.
    int enabled = 0;
    for (int i = 0; i < 10; ++i)
        enabled += hands.isEnabled(box(i)) ? 1 : 0;
    if (enabled != 0 && enabled != 10)
        throw std::logic_error("only some number buttons are enabled");
    return enabled == 10;
}

class VerifyDlgTest : public ::testing::Test {
protected:
    // Runs the window with script; answers its result.
    int run(const ui::ScriptedToolkit::Script& script)
    {
        // The script is queued first and runs inside runModal(), so capturing it by reference
        // holds. shown lets a test read the fields after the session, when hands is out of reach.
        toolkit.whenModal([&](ui::ScriptedWindow& hands) {
            shown = &hands.window();
            script(hands);
        });
        return dialog.runModal();
    }

    // Types a PIN and the shown code in lower case: the buttons work.
    static void unlock(ui::ScriptedWindow& hands, const std::string& pin = "1234")
    {
        // The code comes last, so its sixth character is what enables the buttons. A failed ASSERT
        // only leaves this function; the calling script goes on.
        hands.type("PinEnter", pin);
        hands.type("AuthCodeEnter", lower(hands.text("Captcha_label")));
        ASSERT_TRUE(numberButtonsEnabled(hands));
    }

    // The next alert checks its texts and is dismissed.
    void expectAlert(const std::string& title, const std::string& text)
    {
        // Queue this before the action that raises the alert. Title and text are captured by value
        // because the lambda runs after this function has returned.
        toolkit.whenModal([title, text](ui::ScriptedWindow& alert) {
            EXPECT_EQ(alert.title(), title);
            EXPECT_EQ(alert.text("textLabel"), text);
            alert.click("confirmButton");
        });
    }

    ui::ScriptedToolkit toolkit;
    // Declared after toolkit, so it is built while the toolkit exists and destroyed before it.
    VerifyDlg dialog;
    ui::Window* shown = nullptr;
};

TEST_F(VerifyDlgTest, ShowsItsTextsACodeAndShuffledDisabledNumberButtons)
{
    run([](ui::ScriptedWindow& hands) {
        EXPECT_EQ(hands.title(), "");
        EXPECT_EQ(hands.text("pinLabel"), "憑證載具密碼\n(Enter PIN)");
        EXPECT_EQ(hands.window().control("PinEnter").placeholder, "請輸入憑證載具密碼");
        EXPECT_EQ(hands.window().control("AuthCodeEnter").placeholder, "請輸入圖形驗證碼");
        EXPECT_EQ(hands.text("codeHint"), "英文不分大小寫，限半型字");
        EXPECT_EQ(hands.text("codeLabel"), "圖形驗證碼");
        EXPECT_EQ(hands.text("clearButton"), "重設");
        EXPECT_EQ(hands.text("reloadButton"), "重新產生");
        EXPECT_EQ(hands.text("instructionLabel"), "請於輸入憑證載具密碼與圖形驗證碼後，再點選數字按鈕");
        EXPECT_EQ(hands.text("instructionEnd"), "做﹝確認﹞");
        EXPECT_EQ(hands.text("cancelButton"), "取消");

        const std::string code = hands.text("Captcha_label");
        ASSERT_EQ(code.size(), 6u);
        EXPECT_EQ(code.find_first_not_of(kAlphabet), std::string::npos) << code;
        EXPECT_EQ(hands.window().control("Captcha_label").style.color, ui::kRed);

        std::set<std::string> titles;
        for (int i = 0; i < 10; ++i)
            titles.insert(hands.text(box(i)));
        EXPECT_EQ(titles, (std::set<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
        EXPECT_FALSE(numberButtonsEnabled(hands));
        EXPECT_FALSE(hands.isEnabled("targetDigit"));
        EXPECT_NO_THROW(targetBox(hands));
        hands.click("cancelButton");
    });
}

// The PIN comes back as typed, spaces included, and the field is wiped.
TEST_F(VerifyDlgTest, TargetButtonConfirmsWithThePinAsTyped)
{
    EXPECT_EQ(run([](ui::ScriptedWindow& hands) {
                  unlock(hands, " 12 34 ");
                  hands.click(targetBox(hands));
              }),
              VerifyDlg::Confirmed);
    EXPECT_EQ(dialog.getPin().view(), " 12 34 ");
    EXPECT_EQ(shown->text("PinEnter"), "");
}

TEST_F(VerifyDlgTest, CancelGivesOneAndNoPin)
{
    EXPECT_EQ(run([](ui::ScriptedWindow& hands) {
                  unlock(hands);
                  hands.click("cancelButton");
              }),
              VerifyDlg::Cancelled);
    // A PIN had been typed by unlock(), so an empty one here shows that cancelling drops it.
    EXPECT_TRUE(dialog.getPin().empty());
    EXPECT_EQ(shown->text("PinEnter"), "");
}

TEST_F(VerifyDlgTest, CodeTypedBeforeThePinEnablesOnTheFirstPinCharacter)
{
    run([](ui::ScriptedWindow& hands) {
        // A matching code alone is not enough: with the PIN still empty the buttons stay off, and
        // typing one PIN character must check both fields again.
        hands.type("AuthCodeEnter", lower(hands.text("Captcha_label")));
        EXPECT_FALSE(numberButtonsEnabled(hands));
        hands.type("PinEnter", "9");
        EXPECT_TRUE(numberButtonsEnabled(hands));
        hands.click("cancelButton");
    });
}

// The code field keeps six UTF-16 code units: a seventh character is cut
// off, and so is a character beyond the BMP that would make it seven.
TEST_F(VerifyDlgTest, CodeFieldIsCutAtSixCharacters)
{
    run([](ui::ScriptedWindow& hands) {
        unlock(hands);
        const std::string code = hands.text("AuthCodeEnter");
        // The code is full already, so the X is dropped before it can make a wrong code; no alert
        // is scripted.
        hands.type("AuthCodeEnter", "X");
        EXPECT_EQ(hands.text("AuthCodeEnter"), code);
        EXPECT_TRUE(numberButtonsEnabled(hands));

        hands.paste("AuthCodeEnter", code + "YZ");
        EXPECT_EQ(hands.text("AuthCodeEnter"), code);
        EXPECT_TRUE(numberButtonsEnabled(hands));

        // U+1F600 takes two UTF-16 units, so 5 + 2 = 7 exceeds six and the whole character goes,
        // not half of it. Five letters remain: an incomplete code, which disables the buttons but
        // raises no alert.
        hands.paste("AuthCodeEnter", code.substr(0, 5) + "\xF0\x9F\x98\x80"); // five letters and U+1F600
        EXPECT_EQ(hands.text("AuthCodeEnter"), code.substr(0, 5));
        EXPECT_FALSE(numberButtonsEnabled(hands));
        hands.click("cancelButton");
    });
}

TEST_F(VerifyDlgTest, WrongFullCodeAlertsAndEmptiesTheCodeField)
{
    run([this](ui::ScriptedWindow& hands) {
        hands.type("PinEnter", "1234");
        const std::string code = hands.text("Captcha_label");
        // Only the last character differs, and it must differ for certain: 7KM2PA becomes 7KM2PB,
        // while 7KM2PR becomes 7KM2PA.
        const std::string wrong = code.substr(0, 5) + (code[5] == 'A' ? "B" : "A");
        expectAlert("", "圖形驗證碼輸入有誤，請重新輸入!");
        hands.type("AuthCodeEnter", wrong);
        // The alert opens inside type(), so a script left over here would mean that it never came.
        EXPECT_EQ(toolkit.scriptsLeft(), 0u);
        EXPECT_EQ(hands.text("AuthCodeEnter"), "");
        EXPECT_EQ(hands.text("Captcha_label"), code) << "no new code for a wrong one";
        EXPECT_FALSE(numberButtonsEnabled(hands));
        hands.click("cancelButton");
    });
}

// Deleting the PIN under a matching code only disables the buttons: the
// code is right, so there is nothing to alert about (no alert is scripted).
TEST_F(VerifyDlgTest, RemovingThePinKeepsAMatchingCodeWithoutAlert)
{
    run([](ui::ScriptedWindow& hands) {
        unlock(hands, "7");
        const std::string code = hands.text("AuthCodeEnter");
        hands.backspace("PinEnter");
        EXPECT_FALSE(numberButtonsEnabled(hands));
        EXPECT_EQ(hands.text("AuthCodeEnter"), code);
        hands.type("PinEnter", "8");
        EXPECT_TRUE(numberButtonsEnabled(hands));
        hands.click("cancelButton");
    });
}

TEST_F(VerifyDlgTest, ClearEmptiesThePinAndRegenerateDrawsANewCode)
{
    run([](ui::ScriptedWindow& hands) {
        unlock(hands);
        hands.click("clearButton");
        EXPECT_EQ(hands.text("PinEnter"), "");
        EXPECT_FALSE(numberButtonsEnabled(hands));

        // Only the PIN is typed again, so enabled buttons prove that clearing left the code alone.
        hands.type("PinEnter", "1234");
        EXPECT_TRUE(numberButtonsEnabled(hands));
        const std::string before = hands.text("Captcha_label");
        hands.click("reloadButton");
        EXPECT_EQ(hands.text("AuthCodeEnter"), "");
        // If characters are drawn evenly, the same code comes up again once in 31^6 draws, about
        // 888 million.
        EXPECT_NE(hands.text("Captcha_label"), before);
        EXPECT_EQ(hands.text("PinEnter"), "1234");
        EXPECT_FALSE(numberButtonsEnabled(hands));
        hands.click("cancelButton");
    });
}

// Two wrong number buttons alert with their count and leave the fields; the
// third ends the window with 2 and no alert.
TEST_F(VerifyDlgTest, ThirdWrongNumberButtonGivesTwo)
{
    EXPECT_EQ(run([this](ui::ScriptedWindow& hands) {
                  unlock(hands);
                  const std::string code = hands.text("AuthCodeEnter");
                  for (int count : {1, 2}) {
                      expectAlert("注意(錯誤" + std::to_string(count) + "次)", "數字確認按鈕選擇錯誤，請重新輸入!");
                      // The wrong button is looked up on each round, so the test does not depend
                      // on whether the digits stay in place after a mistake.
                      hands.click(wrongBox(hands));
                      EXPECT_EQ(toolkit.scriptsLeft(), 0u);
                      EXPECT_EQ(hands.text("PinEnter"), "1234");
                      EXPECT_EQ(hands.text("AuthCodeEnter"), code);
                  }
                  // No alert is queued for the third click: the session must end by itself.
                  hands.click(wrongBox(hands));
              }),
              VerifyDlg::WrongNumberButton);
    EXPECT_TRUE(dialog.getPin().empty());
}

// Over many showings every digit lands on every button, the target on every
// button, every letter of the alphabet in the code, and the PIN row in both
// panels.
TEST(VerifyDlgRandomness, EveryArrangementComesUp)
{
    ui::ScriptedToolkit toolkit;
    std::set<std::pair<int, std::string>> digitAt;
    std::set<int> targetAt;
    std::set<int> pinRowY;
    std::set<char> codeLetters;
    // Enough showings to make a chance failure negligible: with even shuffling, a given digit
    // misses a given button every time with odds of 0.9^1000, under 1 in 10^45.
    for (int showing = 0; showing < 1000; ++showing) {
        VerifyDlg dialog;
        toolkit.whenModal([&](ui::ScriptedWindow& hands) {
            for (int i = 0; i < 10; ++i) {
                digitAt.insert({i, hands.text(box(i))});
                if (box(i) == targetBox(hands))
                    targetAt.insert(i);
            }
            pinRowY.insert(hands.window().control("PinEnter").frame.y);
            for (char c : hands.text("Captcha_label"))
                codeLetters.insert(c);
            hands.click("cancelButton");
        });
        ASSERT_EQ(dialog.runModal(), VerifyDlg::Cancelled);
    }
    // Ten buttons times ten digits give 100 pairs.
    EXPECT_EQ(digitAt.size(), 100u);
    EXPECT_EQ(targetAt.size(), 10u);
    EXPECT_EQ(pinRowY, (std::set<int>{165, 235}));
    // Only the number of distinct characters is compared, 32 bytes less the null being 31; the
    // first test checks that a code stays within the alphabet.
    EXPECT_EQ(codeLetters.size(), sizeof kAlphabet - 1);
}

} // namespace
