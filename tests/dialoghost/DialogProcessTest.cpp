// Every dialog verb as a real process under the test display, driven with
// xdotool at the dialogs' fixed positions. The answer line and the exit
// status are what a caller sees.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "DialoghostDriver.h"
#include "support/display.h"
#include "support/wait_until.h"

namespace {

using orvane::test::Answer;
using orvane::test::Dialoghost;
using orvane::test::waitUntil;

// Starts one dialoghost process per case, presses keys and buttons by their pixel positions, and
// checks the answer line, exit status, traces and run log. The helpers turn a digit position or a
// letter into a point inside the window, so the tests depend on the dialogs' exact layout.
// window() comes before input and wait() after it, since the answer exists only once the process
// ends. Exit statuses are compared with the low eight bits of the code, such as 206 for 5070.
class DialogProcess : public ::testing::Test {
protected:
    void SetUp() override { ORVANE_REQUIRE_DISPLAY(orvane::test::displayAvailable(), "no display"); }
};

// Positions on the one-password dialog (mode 0): key centres and buttons.
constexpr int kKeyRow = 110 + 13;
// Centre of the number key at position i, from 0 to 9, with keys 30 pixels apart: position 9 is at
// 8 + 270 + 13 = 291. Digits are shuffled, so i is a place and not the digit typed.
int numberKeyX(int i)
{
    return 8 + 30 * i + 13;
}
// Letter key k (0 to 25) of the full keypad at origin y0.
std::pair<int, int> letterKey(int k, int y0)
{
    // The first twenty letters fill two rows of ten. The last six share the third row with other
    // keys and start at column 2, hence k - 18: 'u' is k = 20, row 2, column 2. With y0 = 110 its
    // centre is (81, 213), level with the reshuffle, case and backspace keys.
    const int row = k < 20 ? k / 10 : 2;
    const int column = k < 20 ? k % 10 : k - 18;
    return {8 + 30 * column + 13, y0 + 30 + 30 * row + 13};
}
constexpr std::pair<int, int> kOk{297, 37};
constexpr std::pair<int, int> kCancel{297, 77};
constexpr std::pair<int, int> kReshuffle{35, 213};
constexpr std::pair<int, int> kCaseKey{261, 213};
constexpr std::pair<int, int> kBackspace{291, 213};

void click(Dialoghost& program, std::pair<int, int> at)
{
    program.click(at.first, at.second);
}

// Presses each position once, so the text typed is the keypad's current order read from left to
// right.
void clickNumbers(Dialoghost& program)
{
    for (int i = 0; i < 10; ++i)
        program.click(numberKeyX(i), kKeyRow);
}

// Takes lower-case letters only, as the index is the distance from 'a'. Capitals come from
// pressing the case key first.
void clickLetters(Dialoghost& program, const std::string& letters, int y0)
{
    for (char letter : letters)
        click(program, letterKey(letter - 'a', y0));
}

// Takes a copy because it sorts the text. Equality with the ten sorted digits rules out a
// repeated, missing or extra character at once.
bool isPermutationOfDigits(std::string text)
{
    std::sort(text.begin(), text.end());
    return text == "0123456789";
}

// The clicks type ten digits and the keyboard text adds nothing, which is why the length is traced
// as 10 and not 16.
TEST_F(DialogProcess, NumberKeysInPositionOrderTypeAShuffledPermutationAndTheKeyboardTypesNothing)
{
    Dialoghost program({"wxTestPass", "0", "2"});
    program.window("Please input password");
    clickNumbers(program);
    program.type("abc123");
    click(program, kOk);
    const Answer answer = program.wait();
    EXPECT_EQ(answer.status, 0);
    // The prefix is four characters long, so the password starts at index 4. Stopping here keeps
    // substr(4) from throwing on a shorter line.
    ASSERT_EQ(answer.line().substr(0, 4), "0 , ");
    EXPECT_TRUE(isPermutationOfDigits(answer.line().substr(4))) << answer.line();
    // The password is in the answer line only: never in a trace, on standard
    // error or in the run log.
    EXPECT_EQ(answer.out, "[130]OnOK\r\n[134]OnOK\r\nrtn=0\npwdlen = 10\n" + answer.line());
    EXPECT_EQ(answer.err.find(answer.line().substr(4)), std::string::npos);
    EXPECT_EQ(program.runLog(), "[38][==wxTestPass==]\n[124]Done\n");
}

// Both runs click the same positions, so a difference in the typed digits is a difference in key
// order. Starting them together would expose orders that depend only on the start time.
TEST_F(DialogProcess, TwoRunsStartedTogetherAndAReshuffleShowOtherOrders)
{
    Dialoghost first({"wxTestPass", "0", "2"});
    Dialoghost second({"wxTestPass", "0", "2"});
    const std::string firstWindow = first.window("Please input password");
    // The windows are moved apart so that one does not cover the keys of the other; clicks are
    // relative to each window and need no change.
    orvane::test::xdotool({"windowmove", firstWindow, "0", "0"});
    const std::string secondWindow = second.window("Please input password");
    orvane::test::xdotool({"windowmove", secondWindow, "600", "500"});

    first.window("Please input password");
    clickNumbers(first);
    click(first, kOk);
    second.window("Please input password");
    clickNumbers(second);
    click(second, kReshuffle);
    clickNumbers(second);
    click(second, kOk);

    const std::string one = first.wait().line().substr(4);
    const std::string two = second.wait().line().substr(4);
    // Reshuffling keeps what was already typed: ten digits from the old order are followed by ten
    // from the new one.
    ASSERT_EQ(two.size(), 20u) << two;
    EXPECT_TRUE(isPermutationOfDigits(one));
    EXPECT_TRUE(isPermutationOfDigits(two.substr(0, 10)));
    EXPECT_TRUE(isPermutationOfDigits(two.substr(10)));
    EXPECT_NE(one, two.substr(0, 10));
    EXPECT_NE(two.substr(0, 10), two.substr(10));
}

// "ajku" touches both ends of the first letter row and the start of the other two. The case key
// stays in effect over several letters: the capital A is removed by backspace and Z is still typed
// as a capital.
TEST_F(DialogProcess, LettersSitInAlphabeticalOrderAndTheCaseAndBackspaceKeysWork)
{
    Dialoghost program({"wxTestPass", "0", "1"});
    program.window("請輸入密碼");
    click(program, kBackspace); // on an empty field: nothing
    clickLetters(program, "ajku", 110);
    click(program, kCaseKey);
    clickLetters(program, "a", 110);
    click(program, kBackspace);
    clickLetters(program, "z", 110);
    click(program, kOk);
    const Answer answer = program.wait();
    EXPECT_EQ(answer.line(), "0 , ajkuZ");
    EXPECT_EQ(answer.status, 0);
}

// Digits are typed first, so "(null)" shows that an abandoned password is not handed out by any of
// the three ways to leave.
TEST_F(DialogProcess, CloseCloseBoxAndEscapeAnswer5070)
{
    for (const std::string way : {"close", "close box", "escape"}) {
        Dialoghost program({"wxTestPass", "0", "2"});
        program.window("Please input password");
        clickNumbers(program);
        if (way == "close")
            click(program, kCancel);
        else if (way == "close box")
            program.closeBox();
        else
            program.key("Escape");
        const Answer answer = program.wait();
        EXPECT_EQ(answer.line(), "5070 , (null)") << way;
        EXPECT_EQ(answer.status, 5070 & 0xFF) << way;
        EXPECT_NE(answer.out.find("rtn = 5070\n"), std::string::npos) << way;
    }
}

// The mode is passed in decimal, with its hex form beside each case. A refused password ends the
// dialog with the rule's code and "(null)" instead of asking again.
TEST_F(DialogProcess, RuleModesEndWithTheirCodes)
{
    struct Case {
        const char* mode;
        std::string letters; // typed before OK; "#" is the first number key
        std::string line;
    };
    const Case cases[] = {
        {"69", "######", "5909 , (null)"}, // 0x45: one key six times
        {"65", "a", "32 , (null)"},        // 0x41: too short
        {"65", "abcdeg", "33 , (null)"},   // 0x41: letters where digits are asked
        {"67", "abcdef", "0 , abcdef"},    // 0x43
        {"1024", "", "32 , (null)"},       // 0x400: no keys, nothing typed
    };
    for (const Case& c : cases) {
        Dialoghost program({"wxTestPass", c.mode, "2"});
        program.window("Please input password");
        for (char letter : c.letters) {
            if (letter == '#')
                program.click(numberKeyX(0), kKeyRow);
            else
                clickLetters(program, std::string(1, letter), 110);
        }
        click(program, kOk);
        const Answer answer = program.wait();
        EXPECT_EQ(answer.line(), c.line) << c.mode;
        // stoi stops at the first character that is not a digit, so it reads the code at the front
        // of the line: 5909 becomes status 21, while 32 and 33 pass unchanged.
        EXPECT_EQ(answer.status, std::stoi(c.line) & 0xFF) << c.mode;
    }
}

// The change-password dialog (kind 2, mode 0): fields and keypad origin 225.
constexpr std::pair<int, int> kNewField{100, 100};
constexpr std::pair<int, int> kConfirmField{100, 160};
constexpr std::pair<int, int> kChangeOk{297, 82};

// The keypad has no field of its own: its keys go to the field clicked last, and to the old
// password at the start. A confirmation that differs and a new password equal to the old one both
// end with 5909, so the code does not tell them apart.
TEST_F(DialogProcess, ChangePasswordTypesIntoTheFieldClickedLast)
{
    struct Case {
        std::string old, fresh, confirmation, line;
    };
    const Case cases[] = {
        {"abc", "abd", "abd", "0 , abc , abd"},
        {"abc", "abd", "abe", "5909 , (null) , (null)"},
        {"abc", "abc", "abc", "5909 , (null) , (null)"},
    };
    for (const Case& c : cases) {
        Dialoghost program({"wxTestCHPass", "0", "2"});
        program.window("Please input password");
        // No field clicked yet: the keys type into the old password field.
        clickLetters(program, c.old, 225);
        click(program, kNewField);
        clickLetters(program, c.fresh, 225);
        click(program, kConfirmField);
        clickLetters(program, c.confirmation, 225);
        click(program, kChangeOk);
        const Answer answer = program.wait();
        EXPECT_EQ(answer.line(), c.line);
        EXPECT_NE(answer.out.find("rtn: " + std::to_string(std::stoi(c.line)) + "\n"), std::string::npos);
    }
}

// The big keys stand in two rows of five, 55 pixels apart, with 27 as half a key. For i = 7 the
// click lands at (142, 189).
TEST_F(DialogProcess, LargeKeyLayoutMeasuresItsFrameAndTypesWithTenBigKeys)
{
    Dialoghost single({"wxTestPass", "6144", "2"});
    single.window("Please input password");
    EXPECT_EQ(single.size(), std::make_pair(405, 270));
    for (int i = 0; i < 10; ++i)
        single.click(5 + 55 * (i % 5) + 27, (i < 5 ? 107 : 162) + 27);
    single.click(287 + 50, 107 + 25); // "退回"
    single.click(290 + 52, 12 + 17);  // OK
    const Answer answer = single.wait();
    EXPECT_EQ(answer.status, 0);
    // Ten keys less one backspace leave nine characters after the four-character prefix.
    EXPECT_EQ(answer.line().size(), 4u + 9u) << answer.line();

    Dialoghost change({"wxTestCHPass", "6144", "2"});
    change.window("Please input password");
    EXPECT_EQ(change.size(), std::make_pair(405, 400));
    change.click(288 + 52, 180 + 17); // Close
    EXPECT_EQ(change.wait().line(), "5070 , (null) , (null)");
}

// The label's colour is read from the screen by counting pure red pixels within the key, so the
// count must be zero before the pointer arrives.
TEST_F(DialogProcess, KeyLabelsTurnRedUnderThePointerAndBackWhenItLeaves)
{
    Dialoghost program({"wxTestPass", "6144", "2"});
    program.window("Please input password");
    // The first large key spans (5, 107) to (60, 162); its label is white
    // until the pointer moves over it.
    const auto redOnKey = [&] { return program.countPixels(5, 107, 55, 55, 255, 0, 0); };
    // The screen shows a repaint a moment after the pointer moved.
    const auto soon = [](const std::function<bool()>& condition) {
        return waitUntil(condition, std::chrono::seconds(60));
    };
    EXPECT_EQ(redOnKey(), 0);
    // Both points lie inside the first key, so the second move stays on it.
    program.pointAt(20, 120);
    program.pointAt(22, 122);
    EXPECT_TRUE(soon([&] { return redOnKey() > 20; }));
    // The lower key row ends at 162 + 55 = 217, so y = 240 is below both rows and no number key is
    // under the pointer.
    program.pointAt(200, 240);
    EXPECT_TRUE(soon([&] { return redOnKey() == 0; }));
    program.key("Escape");
    EXPECT_EQ(program.wait().line(), "5070 , (null)");
}

// The verification code dialog: the 2 x 2 grid fills the lower half.
constexpr std::pair<int, int> kCaptchaOk{65, 125};
constexpr std::pair<int, int> kCaptchaClose{195, 125};
constexpr std::pair<int, int> kCaptchaInput{195, 175};

// A wrong code closes the dialog with 5038 at once; there is no second try in the same run.
TEST_F(DialogProcess, VerificationCodeRefusesAWrongCodeAndTracesInOrder)
{
    Dialoghost program({"wxTestCaptcha", "7", "2"});
    program.window("Confirm the verification code");
    click(program, kCaptchaInput);
    program.type("111111"); // no pool holds 1
    click(program, kCaptchaOk);
    const Answer answer = program.wait();
    EXPECT_EQ(answer.line(), "5038");
    EXPECT_EQ(answer.status, 5038 & 0xFF);
    const std::string out = answer.out;
    std::size_t at = 0;
    for (const std::string trace : {"[186] dialoghost\r\n", "Compile time:", "[858] wx/MRVB/QZwxUI\n", "[904] OnOK",
                                    "[862]Run End\r\n", "[192] dialoghost\r\n", "=5038=\n"}) {
        // Each search starts where the previous trace was found, so a trace that appears only
        // earlier counts as missing. This works without skipping the found text because the traces
        // all differ.
        at = out.find(trace, at);
        ASSERT_NE(at, std::string::npos) << trace << " in " << out;
    }
    EXPECT_EQ(program.runLog(), "[65][==wxTestCaptcha==]\n[124]Done\n");
}

// The answer 5038 does not say which digits arrived, so the field itself is checked for dark
// pixels. The area runs from (145, 165) to (245, 185), centred on the point kCaptchaInput.
TEST_F(DialogProcess, VerificationCodeFieldHasTheFocusWhenShown)
{
    Dialoghost program({"wxTestCaptcha", "7", "2"});
    program.window("Confirm the verification code");
    // Typed without a click, the digits land in the field (black on white).
    program.type("111111");
    const auto typedInField = [&] { return program.countPixels(145, 165, 100, 20, 0, 0, 0) > 0; };
    EXPECT_TRUE(waitUntil(typedInField, std::chrono::seconds(60)));
    click(program, kCaptchaOk);
    EXPECT_EQ(program.wait().line(), "5038");
}

// The four traces are searched as one string, so nothing may be printed between them.
TEST_F(DialogProcess, VerificationCodeCloseAnswers5070)
{
    Dialoghost program({"wxTestCaptcha", "7", "3"});
    program.window("请输入以下图形验证码");
    click(program, kCaptchaClose);
    const Answer answer = program.wait();
    EXPECT_EQ(answer.line(), "5070");
    EXPECT_NE(
        answer.out.find("[916]CANCEL Destroy\r\n[142]OnCancel\r\n[146]OnCancel\r\n[918]CANCEL Destroy finish\r\n"),
        std::string::npos)
        << answer.out;
}

// Escape gives 5070 inside the dialog, as the trace shows, but the verb turns it into answer 0 and
// status 0.
TEST_F(DialogProcess, TipAnswersZeroHoweverItEnds)
{
    for (const std::string seconds : {"300", "256"}) {
        Dialoghost program({"wxTestShowTip", seconds});
        program.window("");
        program.key("Escape");
        const Answer answer = program.wait();
        EXPECT_EQ(answer.line(), "0");
        EXPECT_EQ(answer.status, 0);
        EXPECT_NE(answer.out.find("[dialoghost]41\n[dialoghost]43\n"), std::string::npos);
        EXPECT_NE(answer.out.find("d_ShowTip_rtn: 5070\n"), std::string::npos);
    }
}

// The file is made in the run's own folder after the process starts and before its path is typed,
// since it must exist when chosen. Ctrl+L opens the path entry of the GTK file dialog.
TEST_F(DialogProcess, SelectFileAnswersTheChosenPathOrACancel)
{
    Dialoghost chosen({"wxTestSelectFile", "0"});
    const std::string file = chosen.folder().file("statement.txt");
    std::ofstream(file) << "x";
    chosen.window("Select File");
    chosen.key("ctrl+l");
    chosen.type(file);
    chosen.key("Return");
    const Answer answer = chosen.wait();
    EXPECT_EQ(answer.line(), "0 , " + file);
    EXPECT_EQ(answer.status, 0);

    Dialoghost cancelled({"wxTestSelectFile", "0"});
    cancelled.window("Select File");
    cancelled.key("Escape");
    const Answer none = cancelled.wait();
    EXPECT_EQ(none.line(), "5070 , (null)");
    EXPECT_EQ(none.status, 5070 & 0xFF);
}

// This verb has no answer line at all, so a caller learns the outcome only from the exit status.
TEST_F(DialogProcess, UninstallBoxPrintsNothing)
{
    Dialoghost program({"wxTestSKBUI"});
    program.window("Uninstall");
    program.key("Return");
    const Answer answer = program.wait();
    EXPECT_EQ(answer.out, "");
    EXPECT_EQ(answer.status, 0);
}

} // namespace
