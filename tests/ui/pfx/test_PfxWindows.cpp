// The signer, save and change-password PFX windows on the scripted toolkit.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <support/temp_dir.h>
#include <ui/ScriptedToolkit.h>

#include "ChangePfxPasswdDlg.h"
#include "SavePfxDlg.h"
#include "SelectPfxDlg.h"

namespace {

// The three windows use the same id for their OK button.
const std::string kOk = "confirmButton";

// The file only has to be readable; its content is no PFX, and the windows still accept it.
// Passwords are not tried against the file here, only lengths, paths and the state of OK are
// checked.
class PfxWindowTest : public ::testing::Test {
protected:
    // Runs after the members below are initialised, so the path is already known. The temporary
    // stream closes at the end of the statement, which leaves the file complete before a window
    // looks at it.
    PfxWindowTest() { std::ofstream(readable) << "not really a PFX"; }

    ui::ScriptedToolkit toolkit;
    // Must stay above the path, whose initialiser calls it.
    orvane::test::TempDir dir{"pfx-windows"};
    std::string readable = dir.file("signer.pfx");
};

// ---- signer window ----

class SelectPfxDlgTest : public PfxWindowTest {
protected:
    // The base fixture, and with it the toolkit, exists before the dialog is built. Language 437
    // gives the English texts, and passwords may have 4 to 16 characters.
    SelectPfxDlgTest()
    {
        dialog.setLanguage(437);
        dialog.setMinMimawdLen(4);
        dialog.setMaxMimawdLen(16);
    }
    SelectPfxDlg dialog;
};

// With a readable file and a password of allowed length both given, OK is enabled before any
// input. "secret1" has 7 characters, within 4 to 16.
TEST_F(SelectPfxDlgTest, ReadableFileAndPasswordEnableOkAtOnce)
{
    dialog.setFullSignerPfxPath(readable.c_str());
    dialog.setMimaword("secret1");
    toolkit.whenModal([&](ui::ScriptedWindow& hands) {
        EXPECT_TRUE(hands.isEnabled(kOk));
        EXPECT_EQ(readable, hands.text("pathField"));
        hands.click(kOk);
    });
    EXPECT_EQ(SelectPfxDlg::Confirmed, dialog.runModal());
    EXPECT_STREQ(readable.c_str(), dialog.getFullSignerPfxPath());
    EXPECT_STREQ("secret1", dialog.getMimawd());
}

// The path is a wildcard pattern, not a readable file, so OK starts disabled. After the first edit
// the path no longer matters: "abc" is one short of the minimum, and the added "d" enables OK. The
// pattern comes back unchanged as the confirmed path.
TEST_F(SelectPfxDlgTest, PasswordLengthAloneDecidesOnceTyped)
{
    const std::string pattern = dir.path() + "/*.pfx";
    dialog.setFullSignerPfxPath(pattern.c_str());
    toolkit.whenModal([&](ui::ScriptedWindow& hands) {
        EXPECT_FALSE(hands.isEnabled(kOk));
        hands.type("mimawdField", "abc");
        EXPECT_FALSE(hands.isEnabled(kOk));
        hands.type("mimawdField", "d");
        EXPECT_TRUE(hands.isEnabled(kOk));
        // Twenty characters are cut to the first sixteen, the maximum, instead of being refused.
        hands.paste("mimawdField", "12345678901234567890");
        EXPECT_EQ("1234567890123456", hands.text("mimawdField"));
        // An empty field disables OK again, so the state follows the length in both directions.
        hands.paste("mimawdField", "");
        EXPECT_FALSE(hands.isEnabled(kOk));
        hands.type("mimawdField", "密碼密碼");
        EXPECT_TRUE(hands.isEnabled(kOk));
        hands.click(kOk);
    });
    EXPECT_EQ(SelectPfxDlg::Confirmed, dialog.runModal());
    EXPECT_EQ(pattern, dialog.getFullSignerPfxPath());
    EXPECT_STREQ("密碼密碼", dialog.getMimawd());
}

// Choosing a readable file puts the password set by the caller back into the field, and "typed!"
// is lost. The confirmed result is therefore "given".
TEST_F(SelectPfxDlgTest, BrowseToAReadableFileRestoresTheGivenPassword)
{
    dialog.setMimaword("given");
    toolkit.answerPanel(readable);
    toolkit.whenModal([&](ui::ScriptedWindow& hands) {
        hands.paste("mimawdField", "");
        hands.type("mimawdField", "typed!");
        // No path has been given yet; six typed characters are enough.
        EXPECT_TRUE(hands.isEnabled(kOk));
        hands.click("browseButton");
        EXPECT_EQ(readable, hands.text("pathField"));
        EXPECT_EQ("given", hands.text("mimawdField"));
        EXPECT_TRUE(hands.isEnabled(kOk)); // Browse leaves OK as it was
        hands.click(kOk);
    });
    EXPECT_EQ(SelectPfxDlg::Confirmed, dialog.runModal());
    ASSERT_EQ(1u, toolkit.openPanels().size());
    EXPECT_EQ((std::vector<std::string>{"pfx", "p12"}), toolkit.openPanels()[0].fileTypes);
    EXPECT_STREQ("given", dialog.getMimawd());
}

// The script never clicks Cancel: giving up the chooser ends this window by itself. The getters
// then return the values set beforehand, not the "givenmore" that stood in the field.
TEST_F(SelectPfxDlgTest, CancellingTheChooserCancelsTheWindow)
{
    dialog.setFullSignerPfxPath("/given/path.pfx");
    dialog.setMimaword("given");
    toolkit.answerPanel(std::nullopt);
    toolkit.whenModal([&](ui::ScriptedWindow& hands) {
        hands.type("mimawdField", "more");
        hands.click("browseButton");
    });
    EXPECT_EQ(SelectPfxDlg::Cancelled, dialog.runModal());
    EXPECT_STREQ("/given/path.pfx", dialog.getFullSignerPfxPath());
    EXPECT_STREQ("given", dialog.getMimawd());
}

// Expected texts for one language. Comparing them with the strings the window returns goes by
// content, not by pointer.
struct SelectTexts {
    int language;
    const char* title;
    const char* ok;
    const char* cancel;
};

// Uses the base fixture because each language needs a new dialog. The script captures the loop's
// row by reference, which holds because runModal returns before the row changes.
TEST_F(PfxWindowTest, SignerWindowSpeaksItsLanguage)
{
    for (const SelectTexts& t :
         {SelectTexts{437, "Certificate File Information", "OK", "Cancel"},
          SelectTexts{936, "输入证书信息", "确认", "取消"}, SelectTexts{950, "輸入憑證檔案資訊", "確定", "取消"}}) {
        SelectPfxDlg dialog;
        dialog.setLanguage(t.language);
        toolkit.whenModal([&](ui::ScriptedWindow& hands) {
            EXPECT_EQ(t.title, hands.title());
            EXPECT_EQ(t.ok, hands.text(kOk));
            EXPECT_EQ(t.cancel, hands.text("cancelButton"));
            hands.click("cancelButton");
        });
        EXPECT_EQ(SelectPfxDlg::Cancelled, dialog.runModal());
    }
}

// ---- save window ----

class SavePfxDlgTest : public PfxWindowTest {
protected:
    // The file name is given without an extension; the window adds ".pfx". Passwords may have 1 to
    // 16 characters.
    SavePfxDlgTest()
    {
        dialog.setLanguage(437);
        dialog.setMinMimawdLen(1);
        dialog.setMaxMimawdLen(16);
        dialog.setExportPfxFileName("王小明");
    }
    SavePfxDlg dialog;
};

// A folder set by the caller is joined to the name without a slash, so "/home/user" gives
// "/home/user王小明.pfx". A folder from the chooser gets one, which gives "/chosen/王小明.pfx". Callers
// that want a file inside the folder must end it with "/", as the next test does.
TEST_F(SavePfxDlgTest, PathJoinsFolderAndNameAsGiven)
{
    dialog.setExportPfxFilePath("/home/user");
    toolkit.answerPanel(std::nullopt);
    // A chooser that names no folder changes nothing: no "/" + name.
    toolkit.answerPanel(std::string());
    toolkit.answerPanel(std::string("/chosen"));
    toolkit.whenModal([&](ui::ScriptedWindow& hands) {
        EXPECT_EQ("/home/user王小明.pfx", hands.text("pathField"));
        // Uses up the first two queued answers, the cancelled chooser and the empty folder. The
        // third click gets "/chosen".
        for (int i = 0; i < 2; ++i) {
            hands.click("browseButton");
            EXPECT_EQ("/home/user王小明.pfx", hands.text("pathField"));
        }
        hands.click("browseButton");
        EXPECT_EQ("/chosen/王小明.pfx", hands.text("pathField"));
        // The limits set in the fixture, 1 and 16, appear in the label.
        EXPECT_EQ("Please enter a password :\n(alphanumeric 1 ~ 16 chars)", hands.text("mimawdLabel"));
        hands.type("mimawdField", "first");
        // OK needs text in both fields, but they need not match: "first" and "other" are
        // confirmed, and the caller receives both.
        EXPECT_FALSE(hands.isEnabled(kOk));
        hands.type("mimawdREField", "other");
        EXPECT_TRUE(hands.isEnabled(kOk));
        hands.click(kOk);
    });
    EXPECT_EQ(SavePfxDlg::Confirmed, dialog.runModal());
    EXPECT_FALSE(toolkit.openPanels()[0].canChooseFiles);
    EXPECT_TRUE(toolkit.openPanels()[0].canChooseDirectories);
    EXPECT_STREQ("/chosen/王小明.pfx", dialog.getFullExportPfxFilePath());
    EXPECT_STREQ("first", dialog.getMimawd()); // the owner compares the two
    EXPECT_STREQ("other", dialog.getMimawdRE());
}

// A password set beforehand goes into both fields and enables OK without typing. The folder ends
// in a slash here, so plain joining gives a proper path.
TEST_F(SavePfxDlgTest, GivenPasswordFillsBothFields)
{
    dialog.setExportPfxFilePath("/home/user/");
    dialog.setMimawd("pagegiven");
    toolkit.whenModal([&](ui::ScriptedWindow& hands) {
        EXPECT_EQ("/home/user/王小明.pfx", hands.text("pathField"));
        EXPECT_TRUE(hands.isEnabled(kOk));
        EXPECT_EQ("pagegiven", hands.text("mimawdREField"));
        // Typing appends to the 9 characters already there. Seven digits reach the maximum of 16
        // and the final "8" is cut off. The confirmation field isn't changed along with it, so the
        // two results differ.
        hands.type("mimawdField", "12345678"); // 17 characters in all
        EXPECT_EQ("pagegiven1234567", hands.text("mimawdField"));
        hands.click(kOk);
    });
    EXPECT_EQ(SavePfxDlg::Confirmed, dialog.runModal());
    EXPECT_STREQ("pagegiven1234567", dialog.getMimawd());
    EXPECT_STREQ("pagegiven", dialog.getMimawdRE());
}

// After Cancel the path is empty even though the fixture set a file name, and the typed password
// is dropped.
TEST_F(SavePfxDlgTest, CancelAnswersNothing)
{
    toolkit.whenModal([&](ui::ScriptedWindow& hands) {
        EXPECT_FALSE(hands.isEnabled(kOk));
        EXPECT_EQ("", hands.text("mimawdField"));
        hands.type("mimawdField", "typed");
        hands.click("cancelButton");
    });
    EXPECT_EQ(SavePfxDlg::Cancelled, dialog.runModal());
    EXPECT_STREQ("", dialog.getMimawd());
    EXPECT_STREQ("", dialog.getFullExportPfxFilePath());
}

// Checks that the label carries the limits, 6 and 12, inside the text of the chosen language.
TEST_F(PfxWindowTest, SaveWindowSpeaksItsLanguage)
{
    const struct {
        int language;
        const char* title;
        const char* label;
    } cases[] = {{936, "输入证书信息", "设置证书密码 :\n(6 ~ 12字节)"},
                 {950, "輸入憑證檔案資訊", "請設定憑證密碼 :\n(英文或數字 6 ~ 12碼)"}};
    for (const auto& c : cases) {
        SavePfxDlg dialog;
        dialog.setLanguage(c.language);
        dialog.setMinMimawdLen(6);
        dialog.setMaxMimawdLen(12);
        toolkit.whenModal([&](ui::ScriptedWindow& hands) {
            EXPECT_EQ(c.title, hands.title());
            EXPECT_EQ(c.label, hands.text("mimawdLabel"));
            EXPECT_EQ("取消", hands.text("cancelButton"));
            hands.click("cancelButton");
        });
        dialog.runModal();
    }
}

// ---- change-password window ----

class ChangePfxPasswdDlgTest : public PfxWindowTest {
protected:
    // Passwords may have 2 to 16 characters. The language is set through setLang here and through
    // setLanguage in the last test; the later call wins.
    ChangePfxPasswdDlgTest()
    {
        dialog.setLang(437);
        dialog.setMinMimawdLen(2);
        dialog.setMaxMimawdLen(16);
    }
    ChangePfxPasswdDlg dialog;
};

// A new password set beforehand also fills its confirmation, so with path and old password given
// nothing is left to type.
TEST_F(ChangePfxPasswdDlgTest, EverythingGivenEnablesOkAtOnce)
{
    dialog.setFullPfxPath(readable.c_str());
    dialog.setMimawdOld("old");
    dialog.setMimawdNew("new");
    toolkit.whenModal([&](ui::ScriptedWindow& hands) {
        EXPECT_TRUE(hands.isEnabled(kOk));
        EXPECT_EQ("new", hands.text("mimawdREField"));
        EXPECT_EQ("Change PFX File Password", hands.title());
        hands.click(kOk);
    });
    EXPECT_EQ(ChangePfxPasswdDlg::Confirmed, dialog.runModal());
    EXPECT_STREQ(readable.c_str(), dialog.getFullPfxFile());
    EXPECT_STREQ("old", dialog.getMimawdOri());
    EXPECT_STREQ("new", dialog.getMimawd());
    EXPECT_STREQ("new", dialog.getMimawdRE());
}

// The path takes no part in enabling OK: three passwords of the minimum length of 2 are enough.
// Without a chosen file the getter returns the prompt text, not an empty string, so a caller has
// to compare with kPathPrompt to notice.
TEST_F(ChangePfxPasswdDlgTest, WithoutPathThePromptIsAnswered)
{
    toolkit.whenModal([&](ui::ScriptedWindow& hands) {
        EXPECT_EQ(ChangePfxPasswdDlg::kPathPrompt, hands.text("pathField"));
        EXPECT_FALSE(hands.isEnabled(kOk));
        hands.type("mimawdOriField", "ol");
        hands.type("mimawdField", "ne");
        EXPECT_FALSE(hands.isEnabled(kOk));
        hands.type("mimawdREField", "ne");
        EXPECT_TRUE(hands.isEnabled(kOk));
        // Typed after "ne", the text is cut to 16 characters, "ne" and fourteen times "w". The
        // limit applies to the confirmation field too.
        hands.type("mimawdREField", "wwwwwwwwwwwwwwwwwwww");
        EXPECT_EQ("newwwwwwwwwwwwww", hands.text("mimawdREField"));
        hands.click(kOk);
    });
    EXPECT_EQ(ChangePfxPasswdDlg::Confirmed, dialog.runModal());
    EXPECT_STREQ(ChangePfxPasswdDlg::kPathPrompt, dialog.getFullPfxFile());
}

// Cancelling the chooser changes nothing and, unlike in the signer window, leaves this one open.
// Choosing a file empties the confirmation while OK stays enabled, so the window can be confirmed
// with "new" and an empty confirmation; the caller gets both.
TEST_F(ChangePfxPasswdDlgTest, BrowseEmptiesTheConfirmationAndKeepsOk)
{
    dialog.setFullPfxPath("/old/path.pfx");
    dialog.setMimawdOld("old");
    dialog.setMimawdNew("new");
    toolkit.answerPanel(std::nullopt);
    toolkit.answerPanel(readable);
    toolkit.whenModal([&](ui::ScriptedWindow& hands) {
        hands.click("browseButton");
        EXPECT_EQ("/old/path.pfx", hands.text("pathField"));
        EXPECT_EQ("new", hands.text("mimawdREField"));
        hands.click("browseButton");
        EXPECT_EQ(readable, hands.text("pathField"));
        EXPECT_EQ("", hands.text("mimawdREField"));
        EXPECT_TRUE(hands.isEnabled(kOk));
        hands.click(kOk);
    });
    EXPECT_EQ(ChangePfxPasswdDlg::Confirmed, dialog.runModal());
    EXPECT_STREQ(readable.c_str(), dialog.getFullPfxFile());
    EXPECT_STREQ("", dialog.getMimawdRE());
}

// Typing makes the field "oldtyped", but after Cancel the getter still returns "old". With no path
// set, the path getter answers an empty string here, not the prompt.
TEST_F(ChangePfxPasswdDlgTest, CancelKeepsWhatWasGiven)
{
    dialog.setLanguage(936);
    dialog.setMimawdOld("old");
    toolkit.whenModal([&](ui::ScriptedWindow& hands) {
        EXPECT_EQ("变更证书密码", hands.title());
        EXPECT_EQ("取消", hands.text("cancelButton"));
        hands.type("mimawdOriField", "typed");
        hands.click("cancelButton");
    });
    EXPECT_EQ(ChangePfxPasswdDlg::Cancelled, dialog.runModal());
    EXPECT_STREQ("old", dialog.getMimawdOri());
    EXPECT_STREQ("", dialog.getFullPfxFile());
}

} // namespace
