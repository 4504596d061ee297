// The dialogs inside the test process: the base dialog's rules, the
// password countdown fired by hand, the verification code's draws, the tip
// and the About box.
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <sys/stat.h>

#include <layout/InkBox.h>

#include "InProcessWx.h"
#include "dialogs/wxAboutDialog.h"
#include "dialogs/wxCaptchaDialog.h"
#include "dialogs/wxPassDialog.h"
#include "dialogs/wxShowTipDialog.h"
#include "support/scoped_env.h"
#include "widgets/DialogFont.h"
#include "support/temp_dir.h"

namespace {

using Dialogs = orvane::test::InProcessWx;
using orvane::test::runWith;

// The smallest dialog that can be run: Run() builds nothing, so each test picks the panel layout
// itself before the modal loop starts.
class PlainDialog : public wxTinyDialog {
public:
    PlainDialog(wxLANGUAGE lang = LANG_ENGLISH)
        : wxTinyDialog(lang, wxID_ANY, "plain", wxSize(200, 150), wxCAPTION | wxCLOSE_BOX)
    {
    }
    void Run() override { RunModal(); }
};

// Makes a left-button press that is handed straight to a handler, without the pointer or the event
// queue. The id stands for the control that was hit, which is how one handler can serve the whole
// keypad.
wxMouseEvent press(int id)
{
    wxMouseEvent event(wxEVT_LEFT_DOWN);
    event.SetId(id);
    return event;
}

TEST_F(Dialogs, ANewDialogResetsTheCodeAndTakesOverTheLanguage)
{
    // A code left over from an earlier dialog; constructing the next one must bring it back to 0.
    QZErrorCode = 5038;
    auto english = std::make_unique<wxPassDialog>(wxTinyDialog::LANG_ENGLISH, 1);
    EXPECT_EQ(wxGetErrorCode(), 0);
    EXPECT_EQ(wxTinyDialog::language, 2);
    EXPECT_EQ(english->GetTitle(), "Please input password");

    // 7 stands for a language value without texts of its own: the title comes out in Chinese and
    // LanguageText picks its first argument. The language is static, so the dialog built last
    // decides it, even while the earlier ones are still alive.
    auto other = std::make_unique<wxPassDialog>(static_cast<wxTinyDialog::wxLANGUAGE>(7), 1);
    EXPECT_EQ(other->GetTitle(), wxString::FromUTF8("請輸入密碼"));
    EXPECT_EQ(wxTinyDialog::LanguageText("a", "b", "c", "d"), "a");
    auto japanese = std::make_unique<wxCaptchaDialog>(wxTinyDialog::LANG_JAPANESE);
    EXPECT_EQ(japanese->GetTitle(), wxString::FromUTF8("セキュリティコード"));
}

TEST_F(Dialogs, PaintPanelFollowsTheLayout)
{
    PlainDialog normal;
    normal.BuildNormalPanel();
    // The parent tells the two layers apart: the outer panel is a direct child of the dialog, the
    // inner one is not. The buttons must sit on whichever panel is the paint panel.
    EXPECT_NE(normal.GetPaintPanel()->GetParent(), &normal); // the inner panel
    EXPECT_EQ(normal.GetOkButton()->GetParent(), normal.GetPaintPanel());

    PlainDialog onOuter;
    onOuter.BuildBackgroundPanel(true);
    EXPECT_EQ(onOuter.GetPaintPanel()->GetParent(), &onOuter); // the outer panel
    EXPECT_EQ(onOuter.GetCloseButton()->GetParent(), onOuter.GetPaintPanel());

    PlainDialog inner;
    inner.BuildBackgroundPanel(false);
    EXPECT_NE(inner.GetPaintPanel()->GetParent(), &inner);
}

TEST_F(Dialogs, TheFirstEndWinsAndAFailureKeepsItsCode)
{
    PlainDialog dialog;
    dialog.BuildNormalPanel();
    EXPECT_EQ(runWith(dialog,
                      [&] {
                          // The order is the point of the test: the failure ends the dialog first,
                          // and the OK and the close that follow in the same modal run must not
                          // replace 5038 with their own result.
                          dialog.OnFailure(5038);
                          wxMouseEvent click(wxEVT_LEFT_DOWN);
                          dialog.OnOK(click);
                          wxCloseEvent close(wxEVT_CLOSE_WINDOW);
                          dialog.OnClose(close);
                      }),
              5038);
    // No background text was added, so even index 0 is out of range and must throw.
    EXPECT_THROW(dialog.AdjustBackgroundText(0, true), std::out_of_range);
}

TEST_F(Dialogs, CountdownRunsFrom60To0AndTimesOutOnTheNextTick)
{
    wxPassDialog dialog(wxTinyDialog::LANG_ENGLISH, 1);
    dialog.SetMode(PASS_LAYOUT_KEYPAD | PASS_LAYOUT_LARGE);
    const wxString sentence = wxString::FromUTF8("您有 %i 秒的時間輸入密碼，否則逾時交易將取消");
    const int code = runWith(dialog, [&] {
        // A fatal assertion inside a lambda leaves only the lambda, not the whole test.
        ASSERT_NE(dialog.GetCountdownLabel(), nullptr);
        EXPECT_EQ(dialog.GetCountdownLabel()->GetPaintText(), wxString::Format(sentence, 60));
        // The timer is never started here; it only serves as the source the event needs. Calling
        // OnTimer by hand makes a minute of countdown pass at once.
        wxTimer source;
        wxTimerEvent tick(source);
        // Sixty ticks take the label from 60 to 0, and at 0 the dialog is still open. Only the
        // 61st tick ends it, with 5073 and an empty password.
        for (int i = 0; i < 60; ++i)
            dialog.OnTimer(tick);
        EXPECT_EQ(dialog.GetCountdownLabel()->GetPaintText(), wxString::Format(sentence, 0));
        EXPECT_FALSE(dialog.HasEnded());
        dialog.OnTimer(tick);
    });
    EXPECT_EQ(code, 5073);
    EXPECT_TRUE(dialog.GetPassword().empty());
}

TEST_F(Dialogs, OkJustBeforeATickStaysConfirmed)
{
    wxPassDialog dialog(wxTinyDialog::LANG_ENGLISH, 1);
    dialog.SetMode(PASS_LAYOUT_KEYPAD | PASS_LAYOUT_LARGE);
    std::string typed;
    const int code = runWith(dialog, [&] {
        wxTimer source;
        wxTimerEvent tick(source);
        // Brings the countdown to 0, so that one more tick would time the dialog out unless OK has
        // ended it before.
        for (int i = 0; i < 60; ++i)
            dialog.OnTimer(tick);
        for (int id : {3, 3, 7}) {
            // The expected text is taken from the key's label, not from its id, so the test holds
            // whatever order the keys are in. Id 3 comes twice to show that repeating a key adds
            // its character again.
            typed += dialog.GetKey(id)->GetPaintLabel().ToStdString();
            wxMouseEvent key = press(id);
            dialog.OnOprButtonClick(key);
        }
        wxMouseEvent ok = press(wxID_OK);
        dialog.OnOK(ok);
        // This tick arrives after OK and must change neither the result 0 nor the password.
        dialog.OnTimer(tick);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(std::string(dialog.GetPassword().view()), typed);
    // The field no longer holds the password once the dialog has ended.
    EXPECT_TRUE(dialog.GetField(0)->GetValue().empty());
}

TEST_F(Dialogs, ReshuffleWithBothSwitchesOffChangesNothing)
{
    wxPassDialog dialog(wxTinyDialog::LANG_ENGLISH, 1);
    // With both switches off the keys keep their natural order: ids 0 to 9 are the digits and 10
    // to 35 the letters, so id 10 is "a".
    dialog.SetRearrange(false, false);
    runWith(dialog, [&] {
        wxString before;
        for (int id = 0; id < 36; ++id)
            before += dialog.GetKey(id)->GetPaintLabel();
        EXPECT_EQ(before, "0123456789abcdefghijklmnopqrstuvwxyz");
        wxMouseEvent reshuffle = press(wxPassDialog::kKeyReshuffle);
        dialog.OnOprButtonClick(reshuffle);
        wxString after;
        for (int id = 0; id < 36; ++id)
            after += dialog.GetKey(id)->GetPaintLabel();
        EXPECT_EQ(after, before);
        // The case key shows the hint while the letters are upper case.
        wxMouseEvent caseKey = press(wxPassDialog::kKeyCase);
        dialog.OnOprButtonClick(caseKey);
        EXPECT_EQ(dialog.GetKey(10)->GetPaintLabel(), "A");
        EXPECT_TRUE(dialog.GetBackgroundTexts().at(0).show);
        dialog.OnOprButtonClick(caseKey);
        EXPECT_FALSE(dialog.GetBackgroundTexts().at(0).show);
        // Ends the modal run so that runWith can return; the code itself is not checked.
        dialog.OnFailure(5070);
    });
}

TEST_F(Dialogs, VerificationCodeIgnoresCaseAndRenewKeepsTheTypedText)
{
    wxCaptchaDialog accepted(wxTinyDialog::LANG_ENGLISH);
    accepted.SetMode(wxCaptchaDialog::kUpperCase);
    EXPECT_EQ(runWith(accepted,
                      [&] {
                          // The code is drawn from upper-case letters and entered in lower case,
                          // so a result of 0 shows that case does not count.
                          accepted.GetInput()->ChangeValue(accepted.GetCode().Lower());
                          wxMouseEvent ok = press(wxID_OK);
                          accepted.OnOK(ok);
                      }),
              0);

    wxCaptchaDialog renewed(wxTinyDialog::LANG_ENGLISH);
    EXPECT_EQ(runWith(renewed,
                      [&] {
                          const wxString first = renewed.GetCode();
                          // Set before the renewal to show that a new code leaves the input field
                          // alone.
                          renewed.GetInput()->ChangeValue("typed");
                          wxMouseEvent renew = press(wxID_ANY);
                          renewed.OnRenew(renew);
                          EXPECT_NE(renewed.GetCode(), first);
                          EXPECT_EQ(renewed.GetCode().length(), 6u);
                          EXPECT_EQ(renewed.GetInput()->GetValue(), "typed");
                          // The right code with a space behind it must fail with 5038: the input
                          // is not trimmed before it is compared.
                          renewed.GetInput()->ChangeValue(renewed.GetCode() + " ");
                          wxMouseEvent ok = press(wxID_OK);
                          renewed.OnOK(ok);
                      }),
              5038);
}

TEST_F(Dialogs, VerificationCodeDrawsStayInTheirRanges)
{
    // The low bits 1, 2 and 4 choose the character groups, alone or together as in 5. 0 and
    // 0x100000 set none of them, which covers the fallback pool.
    for (int mode : {1, 2, 4, 5, 0, 0x100000}) {
        wxCaptchaDialog dialog(wxTinyDialog::LANG_ENGLISH);
        dialog.SetMode(mode);
        const wxString pool = wxCaptchaDialog::Pool(mode);
        std::set<wxUniChar::value_type> seen;
        std::set<int> angles;
        // 400 draws of 6 characters give 2400 samples, about 60 for each of the 40 angles if they
        // are drawn evenly. The checks after the loop rely on this: with far fewer draws a rare
        // character or angle could be missing by chance.
        for (int draw = 0; draw < 400; ++draw) {
            dialog.DrawCaptcha();
            ASSERT_EQ(dialog.GetBackgroundTexts().size(), 6u);
            for (std::size_t i = 0; i < 6; ++i) {
                const BgTextInfo& text = dialog.GetBackgroundTexts()[i];
                ASSERT_NE(pool.find(text.text), wxString::npos) << mode;
                EXPECT_EQ(text.text[0], dialog.GetCode()[i]);
                EXPECT_LT(text.colour.Red(), 150);
                EXPECT_LT(text.colour.Green(), 50);
                EXPECT_LT(text.colour.Blue(), 150);
                // A character moves right of its place, or the row gets
                // smaller, only so that no two characters' pixels meet.
                EXPECT_GE(text.position.x, 10 + 30 * static_cast<int>(i));
                EXPECT_EQ(text.position.y, 20);
                EXPECT_LE(text.font.GetFractionalPointSize(),
                          DialogFont(34, wxFONTFAMILY_SWISS).GetFractionalPointSize());
                if (i > 0) {
                    const BgTextInfo& before = dialog.GetBackgroundTexts()[i - 1];
                    // The boxes cover the drawn pixels after rotation and are relative to the
                    // text's own position, so each is moved there before the two are compared.
                    wxRect left = layout::rotatedInkBox(before.text, before.font, before.angle);
                    wxRect right = layout::rotatedInkBox(text.text, text.font, text.angle);
                    left.Offset(before.position);
                    right.Offset(text.position);
                    // GetRight() is the last column inside the rectangle, so the strict comparison
                    // means that neighbours share no pixel column.
                    EXPECT_LT(left.GetRight(), right.GetLeft()) << before.text << text.text;
                }
                EXPECT_EQ(text.font.GetWeight(), wxFONTWEIGHT_BOLD);
                seen.insert(text.text[0].GetValue());
                angles.insert(static_cast<int>(text.angle));
            }
        }
        EXPECT_EQ(seen.size(), pool.length()) << mode; // every character of the pool turns up
        // The set is ordered, so its first and last elements are the smallest and largest angle.
        // From -20 to 19 there are 40 whole numbers, and the count shows that none is left out.
        EXPECT_EQ(*angles.begin(), -20);
        EXPECT_EQ(*angles.rbegin(), 19);
        EXPECT_EQ(angles.size(), 40u);
    }
    EXPECT_EQ(wxCaptchaDialog::Pool(1), "23456789");
    // A mode without group bits draws from the same pool as 7, which is 1, 2 and 4 together.
    EXPECT_EQ(wxCaptchaDialog::Pool(0), wxCaptchaDialog::Pool(7));
}

TEST_F(Dialogs, ControlsAreShuffledOnlyWithTheirBit)
{
    // Runs a fresh dialog in the given mode, notes where its OK button lies, and cancels it. The
    // cancel result is of no interest here.
    auto okCell = [](int mode) {
        wxCaptchaDialog dialog(wxTinyDialog::LANG_ENGLISH);
        dialog.SetMode(mode);
        wxPoint cell;
        runWith(dialog, [&] {
            const wxPoint at = dialog.GetOkButton()->GetPosition();
            // Integer division turns the pixel position into a coarse cell of 130 by 150 pixels,
            // so small offsets within a cell do not matter: a button at (20, 40) gives (0, 0).
            cell = wxPoint(at.x / 130, at.y / 150);
            wxMouseEvent close = press(wxID_CANCEL);
            dialog.OnCANCEL(close);
        });
        return cell;
    };
    std::set<std::pair<int, int>> fixed;
    std::set<std::pair<int, int>> shuffled;
    // The two modes differ only in bit 0x100000. Without it the button must be in cell (0, 0) in
    // all 12 runs; with it, two different cells among the 12 are enough, since a shuffle may also
    // leave the button in its usual place.
    for (int run = 0; run < 12; ++run) {
        const wxPoint a = okCell(7);
        fixed.insert({a.x, a.y});
        const wxPoint b = okCell(0x100007);
        shuffled.insert({b.x, b.y});
    }
    EXPECT_EQ(fixed, (std::set<std::pair<int, int>>{{0, 0}}));
    EXPECT_GT(shuffled.size(), 1u);
}

TEST_F(Dialogs, TipKeepsTheLowEightBitsOfItsTime)
{
    wxShowTipDialog withCountdown(wxTinyDialog::LANG_DEFAULT);
    // 300 + 1280 is 1580, or 6 * 256 + 44, so 44 remains. The 1280 is 5 * 256 and adds nothing to
    // the low eight bits.
    withCountdown.SetTime(300 + 1280);
    EXPECT_EQ(withCountdown.GetTime(), 44);
    EXPECT_EQ(runWith(withCountdown,
                      [&] {
                          ASSERT_NE(withCountdown.GetCountdownText(), nullptr);
                          EXPECT_EQ(withCountdown.GetCountdownText()->GetPaintText(),
                                    wxString::FromUTF8("關閉本視窗後，您需要在 44 秒內完成交易確認，否則交易將取消"));
                          wxMouseEvent ok = press(wxID_OK);
                          withCountdown.OnOK(ok);
                      }),
              0);

    wxShowTipDialog without(wxTinyDialog::LANG_DEFAULT);
    // 1536 is 6 * 256, so the low eight bits are 0. That counts as no time at all: GetTime() gives
    // -1 and the countdown text is not created.
    without.SetTime(256 + 1280);
    EXPECT_EQ(without.GetTime(), -1);
    EXPECT_EQ(runWith(without,
                      [&] {
                          EXPECT_EQ(without.GetCountdownText(), nullptr);
                          wxMouseEvent close = press(wxID_CANCEL);
                          without.OnCANCEL(close);
                      }),
              5070);
}

TEST_F(Dialogs, AboutShowsNoCloseButtonAndTakesItsLinkFromTheSetting)
{
    orvane::test::TempDir config("about");
    // Points the configuration folder at an empty temporary one, so a setting on the machine
    // running the test cannot supply a link.
    orvane::test::ScopedEnv xdg("XDG_CONFIG_HOME", config.path());
    {
        // The first dialog lives in a block of its own and is gone before the setting is written,
        // so each dialog is built against one known state of the folder.
        wxAboutDialog dialog(wxTinyDialog::LANG_DEFAULT);
        EXPECT_TRUE(dialog.GetUrl().empty());
        EXPECT_EQ(runWith(dialog,
                          [&] {
                              EXPECT_FALSE(dialog.GetCloseButton()->IsShown());
                              EXPECT_EQ(dialog.GetOkButton()->GetPaintLabel(), wxString::FromUTF8("確定"));
                              wxMouseEvent link = press(wxID_ANY);
                              dialog.OnOpenUrl(link); // no address: nothing happens
                              wxMouseEvent ok = press(wxID_OK);
                              dialog.OnOK(ok);
                          }),
                  0);
    }
    mkdir(config.file("orvane-agent").c_str(), 0700);
    // The line starting with "#" must be skipped and the address taken without its line end. It is
    // there as soon as the dialog is constructed, before Run.
    std::ofstream(config.file("orvane-agent/about-url")) << "# the product page\nhttps://example.test/orvane\n";
    wxAboutDialog dialog(wxTinyDialog::LANG_ENGLISH);
    EXPECT_EQ(dialog.GetUrl(), "https://example.test/orvane");
    EXPECT_EQ(dialog.GetOkButton(), nullptr); // built by Run
}

} // namespace
