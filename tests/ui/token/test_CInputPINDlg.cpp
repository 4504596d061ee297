// The card PIN window, on the scripted toolkit.
#include <gtest/gtest.h>

#include <string>

#include <support/scoped_env.h>
#include <ui/ScriptedToolkit.h>

#include "CInputPINDlg.h"

namespace {

// One row of the language table: the LANGUAGE value to set and the four texts the window must then
// show.
struct LanguageCase {
    const char* language;
    const char* title;
    const char* label;
    const char* confirm;
    const char* cancel;
};

class CInputPINDlgLanguage : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(CInputPINDlgLanguage, SpeaksTheFirstPreferredLanguage)
{
    const LanguageCase& expected = GetParam();
    // Set before the toolkit and the dialog are built, so the dialog meets this value whether it
    // reads it when constructed or when run.
    orvane::test::ScopedEnv language("LANGUAGE", expected.language);
    ui::ScriptedToolkit toolkit;
    CInputPINDlg dialog;
    toolkit.whenModal([&](ui::ScriptedWindow& hands) {
        EXPECT_EQ(hands.title(), expected.title);
        EXPECT_EQ(hands.text("pinLabel"), expected.label);
        EXPECT_EQ(hands.text("confirm"), expected.confirm);
        EXPECT_EQ(hands.text("cancelButton"), expected.cancel);
        hands.click("cancelButton");
    });
    EXPECT_EQ(dialog.runModal(), CInputPINDlg::Cancelled);
}

// Only the first entry decides. "zh-Hans:en" gives the Chinese texts, while "yue-Hant-HK:zh-TW"
// gives the English ones although zh-TW comes second.
INSTANTIATE_TEST_SUITE_P(
    Languages, CInputPINDlgLanguage,
    ::testing::Values(LanguageCase{"zh-Hant-TW", "輸入密碼", "輸入IC卡密碼：", "確定", "取消"},
                      LanguageCase{"zh-Hans:en", "輸入密碼", "輸入IC卡密碼：", "確定", "取消"},
                      LanguageCase{"en-US", "IC Card Login", "Enter IC Card Pin Code：", "OK", "Cancel"},
                      LanguageCase{"yue-Hant-HK:zh-TW", "IC Card Login", "Enter IC Card Pin Code：", "OK", "Cancel"}));

class CInputPINDlgTest : public ::testing::Test {
protected:
    // Queues the script first, since the modal run takes it from the toolkit, then answers the
    // code the run ended with.
    int run(const std::string& typed, const std::string& button)
    {
        toolkit.whenModal([&](ui::ScriptedWindow& hands) {
            shown = &hands.window();
            hands.type("mima_input", typed);
            hands.click(button);
        });
        return dialog.runModal();
    }

    ui::ScriptedToolkit toolkit;
    CInputPINDlg dialog;
    // Set by the script in run(), so null until then; the tests use it to look at the window after
    // the run has ended.
    ui::Window* shown = nullptr;
};

// The PIN comes back exactly as typed; the window is hidden and its field wiped.
TEST_F(CInputPINDlgTest, ConfirmAnswersThePinAsTyped)
{
    // Spaces before, between and after the digits must survive, so nothing may trim the input.
    EXPECT_EQ(run(" 00 12 ", "confirm"), CInputPINDlg::Confirmed);
    EXPECT_EQ(dialog.getPin().view(), " 00 12 ");
    EXPECT_FALSE(shown->isShown());
    EXPECT_EQ(shown->text("mima_input"), "");
}

TEST_F(CInputPINDlgTest, ConfirmWithAnEmptyFieldAnswersAnEmptyPin)
{
    // An empty field is still Confirmed, so the code alone does not tell a caller that there is a
    // PIN.
    EXPECT_EQ(run("", "confirm"), CInputPINDlg::Confirmed);
    EXPECT_TRUE(dialog.getPin().empty());
}

TEST_F(CInputPINDlgTest, CancelAnswersOneAndNoPin)
{
    EXPECT_EQ(run("1234", "cancelButton"), CInputPINDlg::Cancelled);
    EXPECT_TRUE(dialog.getPin().empty());
    EXPECT_EQ(shown->text("mima_input"), "");
}

} // namespace
