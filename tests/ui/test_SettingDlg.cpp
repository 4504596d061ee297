/*
 * Drives the settings window, which edits a line count, and the formatter that filters typed text.
 * A script edits the field and ends the window; the result is 1 for OK or Return and 0 otherwise,
 * and the dialog's count changes only on 1. The formatter is also tested alone with a table of
 * texts, where a refusal shows as one beep.
 */
#include <gtest/gtest.h>

#include <climits>
#include <ostream>

#include <ui/HeadlessToolkit.h>
#include <ui/ScriptedToolkit.h>

#include "OnlyIntegerValueFormatter.h"
#include "SettingDlg.h"

namespace {

class SettingDlgTest : public ::testing::Test {
protected:
    // Runs a settings window holding 100 lines with script; answers its result.
    int run(const ui::ScriptedToolkit::Script& script)
    {
        dialog.setLineNumber(100);
        toolkit.whenModal(script);
        return dialog.runModal();
    }

    ui::ScriptedToolkit toolkit;
    SettingDlg dialog;
};

TEST_F(SettingDlgTest, ShowsTheLineCount)
{
    run([](ui::ScriptedWindow& hands) {
        EXPECT_EQ(hands.title(), "自訂選項");
        EXPECT_EQ(hands.text("lineLabel"), "作業紀錄行數:");
        EXPECT_EQ(hands.text("editLinesField"), "100");
        EXPECT_EQ(hands.text("okButton"), "確定");
        EXPECT_EQ(hands.text("cancelButton"), "取消");
        hands.click("cancelButton");
    });
}

// Letters beep and leave the field as it was; Return confirms like OK.
TEST_F(SettingDlgTest, LettersAreRefusedAndReturnConfirms)
{
    const int result = run([&](ui::ScriptedWindow& hands) {
        // Clears the "100" first, since typing appends. The formatter accepts an empty text,
        // otherwise the field could not be cleared.
        hands.paste("editLinesField", "");
        // Answers how many characters were taken: "a", "b" and "c" are refused with a beep apiece,
        // "1" and "2" stay.
        EXPECT_EQ(hands.type("editLinesField", "abc12"), 2);
        EXPECT_EQ(toolkit.beeps(), 3);
        EXPECT_EQ(hands.text("editLinesField"), "12");
        hands.pressReturn("editLinesField");
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dialog.lineNum(), 12);
}

// The text is pasted whole because a lone "-" is refused, so the sign could not be typed first.
TEST_F(SettingDlgTest, OkReadsTheFieldAndALeadingMinusIsKept)
{
    const int result = run([](ui::ScriptedWindow& hands) {
        EXPECT_TRUE(hands.paste("editLinesField", "-5"));
        hands.click("okButton");
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dialog.lineNum(), -5); // the caller applies only values of 1 and more
}

TEST_F(SettingDlgTest, CancelAndCloseBoxLeaveTheCountAlone)
{
    EXPECT_EQ(run([](ui::ScriptedWindow& hands) {
                  hands.type("editLinesField", "7");
                  hands.click("cancelButton");
              }),
              0);
    EXPECT_EQ(dialog.lineNum(), 100);

    SettingDlg closed;
    toolkit.whenModal([](ui::ScriptedWindow& hands) { EXPECT_TRUE(hands.close()); });
    EXPECT_EQ(closed.runModal(), 0);
}

// The setter ignores 0 and negative numbers and keeps 50, whereas OK stores what the field holds.
TEST_F(SettingDlgTest, OnlyPositiveLineNumbersAreTaken)
{
    dialog.setLineNumber(50);
    dialog.setLineNumber(0);
    dialog.setLineNumber(-3);
    EXPECT_EQ(dialog.lineNum(), 50);
}

// The formatter sets no upper bound, so the limit is applied when the field is read.
TEST_F(SettingDlgTest, TooLargeANumberReadsAsTheLargestInt)
{
    run([](ui::ScriptedWindow& hands) {
        hands.paste("editLinesField", "99999999999");
        hands.click("okButton");
    });
    EXPECT_EQ(dialog.lineNum(), INT_MAX);
}

// No fixture here, because its scripted toolkit would exist beside the headless one.
TEST(SettingDlgHeadlessTest, WithoutDisplayAnswersCancelAtOnce)
{
    ui::HeadlessToolkit headless;
    SettingDlg dialog;
    dialog.setLineNumber(100);
    EXPECT_EQ(dialog.runModal(), 0);
    EXPECT_EQ(dialog.lineNum(), 100);
}

struct FormatterCase {
    const char* name;
    const char* text;
    bool valid;
};

// GoogleTest finds this by argument type and prints the text in place of the struct's raw bytes.
void PrintTo(const FormatterCase& c, std::ostream* out)
{
    *out << '"' << c.text << '"';
}

// Needed for its beep counter, which starts at 0 for each case.
class OnlyIntegerValueFormatterTest : public ::testing::TestWithParam<FormatterCase> {
protected:
    ui::ScriptedToolkit toolkit;
};

TEST_P(OnlyIntegerValueFormatterTest, AcceptsOnlyOneWholeNumber)
{
    const FormatterCase& c = GetParam();
    EXPECT_EQ(OnlyIntegerValueFormatter().isPartialStringValid(c.text), c.valid) << '"' << c.text << '"';
    EXPECT_EQ(toolkit.beeps(), c.valid ? 0 : 1);
}

// Blanks are accepted before the number but not after it. Test names may hold only letters, digits
// and underscores, hence the separate name field.
INSTANTIATE_TEST_SUITE_P(
    Texts, OnlyIntegerValueFormatterTest,
    ::testing::Values(FormatterCase{"Empty", "", true}, FormatterCase{"Zero", "0", true},
                      FormatterCase{"Digits", "150", true}, FormatterCase{"Minus", "-12", true},
                      FormatterCase{"Plus", "+3", true}, FormatterCase{"LeadingBlanks", "  42", true},
                      FormatterCase{"Huge", "99999999999", true}, FormatterCase{"SignOnly", "-", false},
                      FormatterCase{"Letter", "a", false}, FormatterCase{"LetterAfter", "12a", false},
                      FormatterCase{"TrailingBlank", "12 ", false}, FormatterCase{"InnerBlank", "1 2", false},
                      FormatterCase{"Decimal", "1.5", false}, FormatterCase{"TwoSigns", "--1", false},
                      FormatterCase{"FullWidthDigits", "１２", false}),
    [](const ::testing::TestParamInfo<FormatterCase>& testCase) { return std::string(testCase.param.name); });

} // namespace
