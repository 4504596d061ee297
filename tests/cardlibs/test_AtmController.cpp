// The controller without a card: the challenge gate, the input checks made
// before any command, the Base64 coder, the hex helpers and the PIN window on
// the scripted toolkit.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <support/process.h>
#include <support/scoped_env.h>
#include <support/temp_dir.h>
#include <ui/ScriptedToolkit.h>

#include "AtmTestSupport.h"
#include "CInputPINDlg.h"
#include "CZELAATMCtrl.h"
#include "CardCodes.h"

namespace {

using namespace orvane::test;
using zelaatm::CICard;
using zelaatm::CInputPINDlg;
using zelaatm::CZELAATMCtrl;

TEST(AtmGate, ChallengeTextHasTheDigestAndAFifteenBitPairNumber)
{
    CZELAATMCtrl ctrl(kPeerText);
    EXPECT_EQ(ctrl.GetServerCode(), "");
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(ctrl.GetServerAuth(), 0);
        const std::string code = ctrl.GetServerCode();
        // ^[0-9A-F]{64}-[0-9]+$
        ASSERT_GT(code.size(), 65u);
        EXPECT_EQ(code.find_first_not_of("0123456789ABCDEF"), 64u) << code;
        EXPECT_EQ(code[64], '-');
        EXPECT_EQ(code.find_first_not_of("0123456789", 65), std::string::npos) << code;
        const unsigned long n = std::stoul(code.substr(65));
        EXPECT_LT(n, 2147483648ul);
        // Bits 31 and 15 must be clear, which leaves two 15-bit halves side by side. The largest
        // such number is 0x7FFF7FFF, or 2147450879; 0x00018000 would fail because bit 15 is set.
        EXPECT_EQ(n & 0x80008000ul, 0u);
        if (i == 0) {
            EXPECT_EQ(code.substr(0, 64), opensslChallengeDigest(kPeerText, static_cast<std::uint32_t>(n)));
        }
    }
}

TEST(AtmGate, EveryTransitionOfTheGate)
{
    CZELAATMCtrl ctrl(kPeerText);
    // A new controller refuses; the refusal keeps it closed.
    EXPECT_EQ(ctrl.ReadSN(), cardcmd::kGateClosed);
    EXPECT_EQ(ctrl.GetSN(), "");

    ctrl.GetServerAuth();
    const std::uint32_t n = challengeNumber(ctrl);
    // The right answer is the digest for the number plus one. The challenge itself carries the
    // digest for n, so sending that back does not answer it.
    const std::string right = opensslChallengeDigest(kPeerText, n + 1);
    std::string lower = right;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    // The digest is compared as text: the same value in lower case, or one character short, is
    // refused.
    EXPECT_EQ(ctrl.VerifyServerResponse(lower), cardcmd::kWrongPeerAnswer);
    EXPECT_EQ(ctrl.VerifyServerResponse(right.substr(0, 63)), cardcmd::kWrongPeerAnswer);
    EXPECT_EQ(ctrl.GenRandom(), cardcmd::kGateClosed); // 8221 -> 8220
    // The same challenge still holds; more characters after the digest pass.
    EXPECT_EQ(ctrl.VerifyServerResponse(right + "-trailing"), 0);
    // A passed answer uses up the challenge, so even the right digest finds none the second time.
    // The gate stays open all the same, as the next check shows.
    EXPECT_EQ(ctrl.VerifyServerResponse(right), cardcmd::kNoChallenge);
    EXPECT_EQ(ctrl.VerifyANPin("12345"), cardcmd::kBadInput); // gate open: the input check runs

    ctrl.GetServerAuth(); // closes again
    EXPECT_EQ(ctrl.VerifyANPin("12345"), cardcmd::kGateClosed);
}

// The configuration folder is empty, so there is no peer text. Even the digest worked out for an
// empty text must be refused: a missing setting does not act as an empty key.
TEST(AtmGate, WithoutTheSettingNoAnswerPasses)
{
    orvane::test::TempDir config("atm-config");
    orvane::test::ScopedEnv xdg("XDG_CONFIG_HOME", config.path());
    CZELAATMCtrl ctrl;
    ctrl.GetServerAuth();
    EXPECT_EQ(ctrl.VerifyServerResponse(opensslChallengeDigest("", challengeNumber(ctrl) + 1)),
              cardcmd::kWrongPeerAnswer);
}

// The "#" line is passed over and the line after the key is ignored. kPeerText goes into a
// single-quoted printf format, so it must hold no single quote, percent sign or backslash.
TEST(AtmGate, TheSettingsFirstLineIsTheKey)
{
    orvane::test::TempDir config("atm-config");
    orvane::test::ScopedEnv xdg("XDG_CONFIG_HOME", config.path());
    orvane::test::runChecked({"mkdir", "-p", config.file("orvane-agent")});
    orvane::test::runChecked(
        {"sh", "-c",
         "printf '# key\\n" + kPeerText + "\\nsecond\\n' > " + config.file("orvane-agent/atm-peer-auth-text")});
    CZELAATMCtrl ctrl;
    EXPECT_NO_THROW(openGate(ctrl));
}

TEST(AtmInputChecks, AreMadeBeforeAnyCommand)
{
    CZELAATMCtrl ctrl(kPeerText);
    // The gate has to be open first, since a closed one would answer kGateClosed instead of the
    // input codes.
    openGate(ctrl);
    // Lengths count bytes: six Chinese characters take 18 bytes in UTF-8 and are refused like 17
    // digits. The key cases carry eleven characters plus "=", which decode to 8 bytes, so that
    // only the key id is left to refuse.
    const struct {
        const char* what;
        int code;
        std::function<int()> call;
    } cases[] = {
        {"AN-PIN of 5", cardcmd::kBadInput, [&] { return ctrl.VerifyANPin("12345"); }},
        {"AN-PIN of 17", cardcmd::kBadInput, [&] { return ctrl.VerifyANPin("12345678901234567"); }},
        {"AN-PIN of 6 characters but 18 bytes", cardcmd::kBadInput, [&] { return ctrl.VerifyANPin("密碼密碼密碼"); }},
        {"ATM PIN of 17 digits", cardcmd::kBadInput, [&] { return ctrl.VerifyPin("12345678901234567"); }},
        {"ATM PIN with a letter", cardcmd::kBadInput, [&] { return ctrl.VerifyPin("12a4"); }},
        {"cryptogram of 12 without =", cardcmd::kBadInput, [&] { return ctrl.TermAuth("C0", "AAAAAAAAAAAA"); }},
        {"cryptogram of 8", cardcmd::kBadInput, [&] { return ctrl.TermAuth("C0", "AAAAAAA="); }},
        {"key C5", cardcmd::kBadKeyId, [&] { return ctrl.TermAuth("C5", "AAAAAAAAAAA="); }},
        {"key D0", cardcmd::kBadKeyId, [&] { return ctrl.TermAuth("D0", "AAAAAAAAAAA="); }},
        {"key C", cardcmd::kBadKeyId, [&] { return ctrl.TermAuth("C", "AAAAAAAAAAA="); }},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.call(), c.code) << c.what;
}

TEST(AtmBase64, AgreesWithOpenssl)
{
    // The first six bytes encode to "AQL+/4Ag", so both "+" and "/" are covered.
    const std::string input = "\x01\x02\xFE\xFF\x80 chip card";
    // Lengths 1 to 15 go through each remainder by three: no padding, one "=" and two.
    for (std::size_t length = 1; length <= input.size(); ++length) {
        char out[64] = {};
        const int written = CZELAATMCtrl::BinToBase64(static_cast<int>(length),
                                                      reinterpret_cast<const unsigned char*>(input.data()), out);
        orvane::test::TempDir dir("atm-b64");
        std::ofstream(dir.file("in"), std::ios::binary) << input.substr(0, length);
        std::string expected = orvane::test::runChecked({"openssl", "base64", "-A", "-in", dir.file("in")});
        expected = expected.substr(0, expected.find('\n'));
        EXPECT_EQ(std::string(out, static_cast<std::size_t>(written)), expected);

        unsigned char back[64] = {};
        EXPECT_EQ(CZELAATMCtrl::Base64ToBin(written, out, back), static_cast<int>(length));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), length), input.substr(0, length));
    }
}

TEST(AtmBase64, LenientDecoding)
{
    unsigned char out[16] = {};
    EXPECT_EQ(CZELAATMCtrl::BinToBase64(0, out, reinterpret_cast<char*>(out)), 0);
    EXPECT_EQ(CZELAATMCtrl::Base64ToBin(5, "AAAAA", out), 0);
    EXPECT_EQ(CZELAATMCtrl::Base64ToBin(3, "AA=", out), 0);
    // The three line-break characters are dropped before the length is judged: 11 characters
    // become "QUJDREVG", two groups of four, which give six bytes.
    EXPECT_EQ(CZELAATMCtrl::Base64ToBin(11, "QU\r\nJD\nREVG", out), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "ABCDEF");
    EXPECT_EQ(CZELAATMCtrl::Base64ToBin(4, "Q!==", out), 1); // "!" counts as 0
    // "Q" has the value 16, and 16 << 2 is 0x40. 'A' is 0x41, and the mask clears its two low bits
    // to the same 0x40.
    EXPECT_EQ(out[0], 'A' & 0xFC);
}

TEST(AtmHexHelpers, OddLengthsAndUpperCase)
{
    // An odd count is filled with a zero in front, so "abc" is read as "0abc" and comes back from
    // Hex2Str as "0ABC".
    EXPECT_EQ(CICard::Str2Hex(3, "abc"), (cardcmd::Bytes{0x0A, 0xBC}));
    EXPECT_EQ(CICard::Str2Hex(4, "00ff"), (cardcmd::Bytes{0x00, 0xFF}));
    const unsigned char bytes[] = {0x0A, 0xBC};
    EXPECT_EQ(CICard::Hex2Str(2, bytes), "0ABC");
}

// A digit d becomes 0xF0 + d, and A to F become 0xC1 to 0xC6, with lower case folded into upper.
// dateEBCDICEncode returns raw bytes, hence the Hex2Str; intEBCDICEncode returns hex text already,
// and the "Z" adds nothing to it.
TEST(AtmEbcdic, DigitsAndHexLetters)
{
    const std::string encoded = zelaatm::dateEBCDICEncode("20240131235959");
    EXPECT_EQ(CICard::Hex2Str(encoded.size(), reinterpret_cast<const unsigned char*>(encoded.data())),
              "F2F0F2F4F0F1F3F1F2F3F5F9F5F9");
    EXPECT_EQ(zelaatm::intEBCDICEncode("1aZ"), "F1C1");
    EXPECT_EQ(zelaatm::intEBCDICEncode("09AFaf"), "F0F9C1C6C1C6");
}

// The status text is read without a controller, so the tests in one program share it. A test that
// runs a card command ahead of this one could break the first check.
TEST(AtmVersion, IsFixedAndTheStatusTextStartsEmpty)
{
    // No card command has run in this program.
    EXPECT_EQ(CICard::GetErrorMsg(), "");
    EXPECT_EQ(CZELAATMCtrl(kPeerText).GetAtmDllVersion(), "1.0.0.0");
    EXPECT_EQ(CZELAATMCtrl(kPeerText).GetCardType(), 0);
}

class AtmPinWindow : public ::testing::Test {
protected:
    // The script is queued before runModal, because the user's part runs inside that call. The
    // window is kept in shown so that a test can look at it after the run has ended.
    int run(const std::function<void(ui::ScriptedWindow&)>& user)
    {
        toolkit.whenModal([&](ui::ScriptedWindow& hands) {
            shown = &hands.window();
            user(hands);
        });
        return window.runModal();
    }

    // Declared ahead of the window, so the toolkit exists before the dialog is constructed and is
    // destroyed after it.
    ui::ScriptedToolkit toolkit;
    CInputPINDlg window;
    ui::Window* shown = nullptr;
};

TEST_F(AtmPinWindow, ShowsItsTextsAndAnswersThePinOnConfirm)
{
    EXPECT_EQ(run([](ui::ScriptedWindow& hands) {
                  EXPECT_EQ(hands.title(), "VEXO 身分識別中心");
                  EXPECT_EQ(hands.text("pinLabel"), "請輸入晶片金融卡片密碼 :");
                  EXPECT_EQ(hands.text("confirm"), "確定");
                  EXPECT_EQ(hands.text("cancelButton"), "取消");
                  hands.type("pass_input", "2468");
                  hands.click("confirm");
              }),
              CInputPINDlg::Confirmed);
    ASSERT_TRUE(window.getPin());
    EXPECT_EQ(window.getPin()->view(), "2468");
    EXPECT_EQ(shown->spec().content.width, 320);
    EXPECT_EQ(shown->spec().content.height, 120);
    EXPECT_FALSE(shown->spec().closable);
    EXPECT_EQ(shown->spec().placement, ui::WindowSpec::Placement::ScreenOrigin);
    EXPECT_EQ(shown->text("pass_input"), ""); // the field is wiped
    EXPECT_FALSE(shown->isShown());
}

TEST_F(AtmPinWindow, EmptyFieldConfirmedAnswersTheEmptyPin)
{
    EXPECT_EQ(run([](ui::ScriptedWindow& hands) { hands.click("confirm"); }), CInputPINDlg::Confirmed);
    // A confirmed empty field gives a PIN that is present but empty, while cancelling gives none;
    // the two have to stay distinguishable.
    ASSERT_TRUE(window.getPin());
    EXPECT_EQ(window.getPin()->view(), "");
}

TEST_F(AtmPinWindow, CancelAnswersOneAndNoPin)
{
    EXPECT_EQ(run([](ui::ScriptedWindow& hands) {
                  hands.type("pass_input", "1357");
                  hands.click("cancelButton");
              }),
              CInputPINDlg::Cancelled);
    EXPECT_FALSE(window.getPin());
}

TEST_F(AtmPinWindow, ReturnInTheFieldDoesNotConfirm)
{
    EXPECT_EQ(run([](ui::ScriptedWindow& hands) {
                  hands.type("pass_input", "1357");
                  hands.pressReturn("pass_input");
                  // Return must leave the window running. The cancel click then ends the run, so
                  // the answer comes from that click alone.
                  EXPECT_TRUE(hands.window().isModal());
                  hands.click("cancelButton");
              }),
              CInputPINDlg::Cancelled);
}

} // namespace
