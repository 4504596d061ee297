// The PFX access window on the scripted toolkit, checking passwords against
// real PFX files made with the openssl command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <support/test_pki.h>
#include <ui/ScriptedToolkit.h>

#include "AccessPfxWindowController.h"

namespace {

// The same text answers a wrong password and a file that can't be read, so the tests tell the two
// apart by the order of the clicks, not by the message.
const std::string kFileMessage = "憑證密碼錯誤或憑證檔讀取失敗";

// Making the PFX is done once for the suite, while toolkit and controller are new for each test,
// so alerts and panels recorded by one test never count in another. No toolkit is passed to the
// controller; the checks rely on the toolkit constructed last being the one that gets its window.
class AccessPfxWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        pki_ = new orvane::test::TestPki();
        // The file's password is "right". The scripts below depend on that word, so change it here
        // and there together.
        pfx_ = new std::string(pki_->makePfx("user", pki_->issue("user"), "right"));
    }
    static void TearDownTestSuite()
    {
        delete pfx_;
        delete pki_;
    }

    // Runs the window: the script fills the fields and clicks; the result
    // code, and the alert texts shown meanwhile.
    int run(const std::function<void(ui::ScriptedWindow&)>& script)
    {
        // The script has to be registered before runModal, which plays it while the window is up
        // and returns once a click has ended the window. Scripts may therefore capture locals by
        // reference.
        toolkit.whenModal(script);
        return controller.runModal();
    }
    // Checks the title and button shared by these alerts on the way, so tests compare only the
    // informative texts, in the order shown. It uses EXPECT because ASSERT needs a function that
    // returns void.
    std::vector<std::string> alertTexts() const
    {
        std::vector<std::string> texts;
        for (const ui::Alert& alert : toolkit.alerts()) {
            EXPECT_EQ(alert.message, "提示資訊");
            EXPECT_EQ(alert.button, "好");
            texts.push_back(alert.informative);
        }
        return texts;
    }

    // Static because SetUpTestSuite has no fixture object, and GoogleTest builds a new fixture for
    // each test.
    static orvane::test::TestPki* pki_;
    static std::string* pfx_;
    // Declared before the controller, so it is constructed first and destroyed last.
    ui::ScriptedToolkit toolkit;
    AccessPfxWindowController controller;
};

orvane::test::TestPki* AccessPfxWindowTest::pki_ = nullptr;
std::string* AccessPfxWindowTest::pfx_ = nullptr;

// Clicks OK three times in one window: without a file, with a wrong password, then with the right
// one. A refused OK shows an alert and leaves the window open, which is why the script can carry
// on.
TEST_F(AccessPfxWindowTest, ReadModeChecksThePasswordAgainstTheFile)
{
    controller.setOpMode("2");
    controller.setPfxFilePath("");
    const int code = run([&](ui::ScriptedWindow& hands) {
        EXPECT_EQ(hands.title(), "憑證檔儲存資訊");
        EXPECT_EQ(hands.text("lblMima1"), "憑證密碼");
        EXPECT_TRUE(hands.isVisible("txtMima1"));
        EXPECT_FALSE(hands.isVisible("txtMima2"));
        EXPECT_FALSE(hands.isVisible("txtMima3"));
        EXPECT_FALSE(hands.isVisible("lblMimaPrompt"));
        // No file shown yet: the check fails.
        hands.paste("txtMima1", "right");
        hands.click("btnOk");
        // The chosen file with a wrong password, then the right one.
        toolkit.answerPanel(*pfx_);
        hands.click("btnBrowserFilePath");
        // Pasting replaces the whole field. If it appended, the final password would not read just
        // "right".
        hands.paste("txtMima1", "wrong");
        hands.click("btnOk");
        hands.paste("txtMima1", "right");
        hands.click("btnOk");
    });
    EXPECT_EQ(code, AccessPfxWindowController::Ok);
    // One message for the missing file and one for "wrong"; the accepted third click adds none.
    EXPECT_EQ(alertTexts(), (std::vector<std::string>{kFileMessage, kFileMessage}));
    EXPECT_EQ(controller.pfxFilePath(), *pfx_);
    EXPECT_EQ(controller.mima1().view(), "right");
    // ASSERT, because the lines below index the first panel and must not run on an empty list.
    ASSERT_EQ(toolkit.openPanels().size(), 1u);
    EXPECT_EQ(toolkit.openPanels()[0].title, "請選擇憑藉證檔");
    EXPECT_EQ(toolkit.openPanels()[0].fileTypes, std::vector<std::string>{"pfx"});
    EXPECT_FALSE(toolkit.openPanels()[0].canChooseDirectories);
}

// Runs one save window per row. Each refused row breaks a single rule, so the expected text shows
// which check answered: blank, confirmation, length or character kinds.
TEST_F(AccessPfxWindowTest, SaveModeRulesInOrder)
{
    struct Case {
        std::string mima;
        std::string confirmation;
        std::string minLen;
        std::string maxLen;
        bool characterRules;
        std::string expected; // "" when accepted
    };
    // Length limits are inclusive: eight characters pass with minimum and maximum both "8", seven
    // fail the minimum, and eleven fail a maximum of "10". An empty limit or "0" sets no bound, as
    // the 300 characters accepted with "0" and "0" show. In the last row the Chinese character
    // satisfies the rule for special symbols.
    const std::vector<Case> cases = {
        {"", "", "", "", false, "密碼空白"},
        {"abcdefgh", "abcdefgx", "", "", false, "密碼與密碼確認不同"},
        {"abcdefgh", "abcdefgh", "8", "8", false, ""},
        {"abcdefg", "abcdefg", "8", "", false, "密碼長度必需大於8碼"},
        {"abcdefghijk", "abcdefghijk", "", "10", false, "密碼長度必需小於10碼"},
        {std::string(300, 'a'), std::string(300, 'a'), "0", "0", false, ""},
        // Lengths count UTF-16 code units: four Chinese characters are 4.
        {"憑證密碼", "憑證密碼", "4", "4", false, ""},
        {"abcDEF12", "abcDEF12", "", "", true, "憑證檔密碼必需包含特殊符號"},
        {"abc12!", "abc12!", "", "", true, "憑證檔密碼必需包含大寫英文字母"},
        {"ABC12!", "ABC12!", "", "", true, "憑證檔密碼必需包含小寫英文字母"},
        {"ABCab!", "ABCab!", "", "", true, "憑證檔密碼必需包含數字"},
        {"Ab1密", "Ab1密", "", "", true, ""},
    };
    for (const Case& c : cases) {
        // A toolkit of its own per row keeps the alert count at 0 or 1. It is built after the
        // fixture's toolkit and takes over the windows until the end of the row.
        ui::ScriptedToolkit caseToolkit;
        AccessPfxWindowController window;
        window.setOpMode("1");
        window.setPfxFilePath("/nowhere/new.pfx");
        window.setMimaMinLen(c.minLen);
        window.setMimaMaxLen(c.maxLen);
        // One flag switches the four character rules together, so a row with the rules on must
        // meet them all to be accepted.
        const std::string rule = c.characterRules ? "Y" : "N";
        window.setMimaDigit(rule);
        window.setMimaUCAlph(rule);
        window.setMimaLCAlph(rule);
        window.setMimaPunctuation(rule);
        window.setMimaRulePrompt("8 to 12 characters");
        caseToolkit.whenModal([&](ui::ScriptedWindow& hands) {
            EXPECT_EQ(hands.text("lblMimaPrompt"), "8 to 12 characters");
            EXPECT_EQ(hands.text("lblMima2"), "密碼確認");
            EXPECT_FALSE(hands.isVisible("txtMima3"));
            hands.paste("txtMima1", c.mima);
            hands.paste("txtMima2", c.confirmation);
            hands.click("btnOk");
            // A refused OK leaves the window open, so the script has to cancel to end it. An
            // accepted OK has already ended it, and then there must be no further click.
            if (!caseToolkit.alerts().empty())
                hands.click("btnCancel");
        });
        const int code = window.runModal();
        if (c.expected.empty()) {
            EXPECT_EQ(code, AccessPfxWindowController::Ok) << c.mima;
            EXPECT_TRUE(caseToolkit.alerts().empty()) << c.mima;
            EXPECT_EQ(window.mima1().view(), c.mima);
            EXPECT_EQ(window.mima2().view(), c.confirmation);
            // The file does not need to exist when saving.
            EXPECT_EQ(window.pfxFilePath(), "/nowhere/new.pfx");
        } else {
            // The code comes from the script's Cancel click; the refusal itself gives no result.
            EXPECT_EQ(code, AccessPfxWindowController::Cancel) << c.mima;
            // A failure here leaves the test function, so the remaining rows don't run.
            ASSERT_EQ(caseToolkit.alerts().size(), 1u) << c.mima;
            EXPECT_EQ(caseToolkit.alerts()[0].informative, c.expected) << c.mima;
        }
    }
}

// The first OK breaks several rules at once, yet only the file message appears: the current
// password is checked before the new pair. On the second OK, "new" is also shorter than the
// minimum of 6, but the answer is the mismatch, so confirmation comes before length. "newpass" has
// 7 characters and passes.
TEST_F(AccessPfxWindowTest, ChangeModeChecksTheCurrentPasswordFirst)
{
    controller.setOpMode("3");
    controller.setPfxFilePath(*pfx_);
    controller.setMimaMinLen("6");
    const int code = run([&](ui::ScriptedWindow& hands) {
        EXPECT_EQ(hands.title(), "憑證檔密碼變更");
        EXPECT_EQ(hands.text("lblMima1"), "目前密碼");
        EXPECT_EQ(hands.text("lblMima2"), "新密碼");
        EXPECT_EQ(hands.text("lblMima3"), "新密碼確認");
        EXPECT_TRUE(hands.isVisible("txtMima3"));
        hands.paste("txtMima1", "wrong");
        hands.paste("txtMima2", "new");
        hands.paste("txtMima3", "different");
        hands.click("btnOk");
        // Only the current password is replaced; the mismatched new pair stays in its fields and
        // causes the second alert.
        hands.paste("txtMima1", "right");
        hands.click("btnOk");
        hands.paste("txtMima2", "newpass");
        hands.paste("txtMima3", "newpass");
        hands.click("btnOk");
    });
    EXPECT_EQ(code, AccessPfxWindowController::Ok);
    EXPECT_EQ(alertTexts(), (std::vector<std::string>{kFileMessage, "密碼與密碼確認不同"}));
    EXPECT_EQ(controller.mima1().view(), "right");
    EXPECT_EQ(controller.mima2().view(), "newpass");
    EXPECT_EQ(controller.mima3().view(), "newpass");
}

// A chosen folder replaces only the directory part: "/elsewhere/mine.pfx" becomes the folder plus
// "/mine.pfx". A chosen file replaces the whole path.
TEST_F(AccessPfxWindowTest, BrowseToAFolderKeepsTheGivenFileName)
{
    controller.setOpMode("1");
    controller.setPfxFilePath("/elsewhere/mine.pfx");
    // A real directory: panel answers are plain strings, with nothing in them to mark a folder or
    // a file.
    const std::string folder = pki_->dir().path();
    const int code = run([&](ui::ScriptedWindow& hands) {
        toolkit.answerPanel(std::nullopt); // cancelled: nothing changes
        hands.click("btnBrowserFilePath");
        EXPECT_EQ(hands.text("lblFilePath"), "/elsewhere/mine.pfx");
        toolkit.answerPanel(folder);
        hands.click("btnBrowserFilePath");
        EXPECT_EQ(hands.text("lblFilePath"), folder + "/mine.pfx");
        toolkit.answerPanel(*pfx_); // a file is taken as it is
        hands.click("btnBrowserFilePath");
        EXPECT_EQ(hands.text("lblFilePath"), *pfx_);
        hands.click("btnCancel");
    });
    EXPECT_EQ(code, AccessPfxWindowController::Cancel);
    ASSERT_EQ(toolkit.openPanels().size(), 3u);
    EXPECT_TRUE(toolkit.openPanels()[0].canChooseDirectories);
    // The chooser opens in the directory of the path shown at that moment. By the third click the
    // path has moved to the chosen folder, so that panel starts there.
    EXPECT_EQ(toolkit.openPanels()[0].directory, "/elsewhere");
    EXPECT_EQ(toolkit.openPanels()[2].directory, folder);
}

// Cancel drops the values set before the window opened as well as the typed text, so a caller must
// not expect its own path or passwords back.
TEST_F(AccessPfxWindowTest, CancelEmptiesEverything)
{
    controller.setOpMode("1");
    controller.setPfxFilePath(*pfx_);
    controller.setMima1("given1");
    controller.setMima2("given2");
    const int code = run([&](ui::ScriptedWindow& hands) {
        EXPECT_EQ(hands.text("txtMima1"), "given1");
        hands.paste("txtMima1", "typed");
        hands.click("btnCancel");
    });
    EXPECT_EQ(code, AccessPfxWindowController::Cancel);
    EXPECT_EQ(controller.pfxFilePath(), "");
    EXPECT_TRUE(controller.mima1().empty() && controller.mima2().empty() && controller.mima3().empty());
}

// Two equal, non-empty passwords are typed, yet OK reports a blank one: in a mode the window
// doesn't know, the typed text never reaches the check. The script then cancels to end the window.
TEST_F(AccessPfxWindowTest, UnknownModeFindsTheTwoPasswordsEmpty)
{
    controller.setOpMode("9");
    run([&](ui::ScriptedWindow& hands) {
        hands.paste("txtMima1", "abc");
        hands.paste("txtMima2", "abc");
        hands.click("btnOk");
        hands.click("btnCancel");
    });
    EXPECT_EQ(alertTexts(), std::vector<std::string>{"密碼空白"});
}

} // namespace
