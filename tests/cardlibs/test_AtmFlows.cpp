// The transaction flows on the emulated card, the confirmation window run on
// the scripted clock; every TAC is recomputed with `openssl enc`.
#include <gtest/gtest.h>

#include <functional>

#include <support/card_emulator.h>
#include <support/pcsc_sandbox.h>
#include <ui/ScriptedToolkit.h>

#include "AtmTestSupport.h"
#include "CZELAATMCtrl.h"
#include "CardCodes.h"

namespace {

using namespace std::chrono_literals;
using namespace cardcmd;
using orvane::test::Bytes;
using orvane::test::CardEmulator;
using orvane::test::CardProfile;
using orvane::test::hexBytes;
using orvane::test::hexText;
using orvane::test::PcscDaemon;
using zelaatm::CZELAATMCtrl;

const std::string kDateTime = "20261217093015";
const std::string kIdno = "A123456789";

class AtmFlows : public ::testing::Test {
protected:
    AtmFlows() : card(std::make_unique<CardEmulator>(CardProfile::financial(1))) {}

    void SetUp() override
    {
        card->insert(0);
        orvane::test::openGate(ctrl);
        ASSERT_EQ(ctrl.ConnectCard(), 0);
        ASSERT_EQ(ctrl.VerifyPin("1234"), 0);
        card->clearLog();
    }

    // In the window: the user pulls the card out and puts `next` in (the
    // same card or another), a tick apart.
    void moveCard(CardEmulator& next)
    {
        card->remove();
        toolkit.advance(1s);
        next.insert(0);
        toolkit.advance(1s);
    }
    // ... puts the same card back, then presses "確定".
    void moveCardAndConfirm(ui::ScriptedWindow& hands)
    {
        moveCard(*card);
        EXPECT_TRUE(hands.click("confirm"));
    }
    // A card whose PIN differs and that computes TACs without a PIN check.
    static CardProfile otherPinCard()
    {
        CardProfile other = CardProfile::financial(1);
        other.atmPin = "9999";
        other.tacNeedsPin = false;
        return other;
    }
    void confirmWithCardMoved()
    {
        toolkit.whenModal([this](ui::ScriptedWindow& hands) { moveCardAndConfirm(hands); });
    }

    std::vector<Bytes> tacCommands() const { return card->sent(hexBytes("00E21080")); }

    PcscDaemon daemon;
    std::unique_ptr<CardEmulator> card;
    ui::ScriptedToolkit toolkit;
    CZELAATMCtrl ctrl{orvane::test::kPeerText};
};

TEST_F(AtmFlows, Twnch1UsesTheKeptPinOnce)
{
    EXPECT_EQ(ctrl.TWNCH1("A12345678", kDateTime), kBadInput); // 9 characters: the PIN stays
    EXPECT_EQ(ctrl.TWNCH1(kIdno, kDateTime), 0);
    const std::string text = "2500" + kDateTime + kIdno;
    ASSERT_EQ(tacCommands().size(), 1u);
    EXPECT_EQ(hexText(tacCommands()[0]), "00E210801C" + hexText(Bytes(text.begin(), text.end())) + "00");
    EXPECT_EQ(ctrl.GetTAC(), orvane::test::opensslMac(card->profile().tacKey, text));
    EXPECT_EQ(ctrl.TWNCH1(kIdno, kDateTime), kVerifyCommandFailed);
    EXPECT_EQ(tacCommands().size(), 1u);
}

TEST_F(AtmFlows, Twnch3ShowsTheTransferAndSignsIt)
{
    const std::string money = "00000000150000", in = "0123456789012345", out = "9876543210987654";
    toolkit.whenModal([this](ui::ScriptedWindow& hands) {
        EXPECT_EQ(hands.text("static1"), "交    易    金    額  :");
        EXPECT_EQ(hands.text("static4"), "扣    款    帳    號  :");
        EXPECT_EQ(hands.text("unitId_input"), "0123456789012345");
        moveCardAndConfirm(hands);
    });
    EXPECT_EQ(ctrl.TWNCH3(money, kDateTime, in, out), 0);
    const std::string text = "2561" + money + kDateTime + in + out;
    ASSERT_EQ(tacCommands().size(), 1u);
    EXPECT_EQ(hexText(tacCommands()[0]).substr(0, 10), "00E2108040");
    EXPECT_EQ(ctrl.GetTAC(), orvane::test::opensslMac(card->profile().tacKey, text));
}

TEST_F(AtmFlows, Fisc1TakesTheAccountFromTheCard)
{
    for (const std::string& id : {std::string("A1234567"), kIdno}) {
        if (id != "A1234567") {
            ASSERT_EQ(ctrl.VerifyPin("1234"), 0);
        }
        confirmWithCardMoved();
        EXPECT_EQ(ctrl.FISC1("12345678", kDateTime, "0912345678", id), 0);
        const std::string text = "2566" + std::string(14, '0') + "0123456789012345" + "10002638" + "00001" +
                                 "12345678" + kDateTime + "0912345678" + id;
        EXPECT_EQ(hexText(tacCommands().back()).substr(0, 10), id.size() == 8 ? "00E2108057" : "00E2108059");
        EXPECT_EQ(ctrl.GetTAC(), orvane::test::opensslMac(card->profile().tacKey, text));
    }
}

TEST_F(AtmFlows, Twnch2ShowsTheCardsAccountAndSignsTheId)
{
    // An account of 14 characters in file 10 01: the flow shows it whole.
    card->script(hexBytes("00B20105"), hexBytes("0105 3730303132 0200 030E 3030393938383737363635353434 9000"));
    toolkit.whenModal([this](ui::ScriptedWindow& hands) {
        EXPECT_EQ(hands.text("ID_input"), kIdno);
        EXPECT_EQ(hands.text("account_input"), "00998877665544");
        EXPECT_EQ(hands.text("static2"), "交    易    帳    號  :");
        moveCardAndConfirm(hands);
    });
    EXPECT_EQ(ctrl.TWNCH2(kIdno, kDateTime), 0);
    const std::string text = "2500" + kDateTime + kIdno;
    ASSERT_EQ(tacCommands().size(), 1u);
    EXPECT_EQ(hexText(tacCommands()[0]), "00E210801C" + hexText(Bytes(text.begin(), text.end())) + "00");
    EXPECT_EQ(ctrl.GetTAC(), orvane::test::opensslMac(card->profile().tacKey, text));
    // The kept PIN went once to the card put back, and is gone.
    EXPECT_EQ(card->sent(hexBytes("00200010")).size(), 1u);
    EXPECT_TRUE(ctrl.keptPin().empty());
}

// The user swaps in a card whose PIN differs, then cancels or lets the time
// run out: the flow reconnects to that card and empties the kept PIN, but
// neither card receives a VERIFY or a GENERATE TAC.
TEST_F(AtmFlows, TimeOutAndCancelSendNoPin)
{
    const std::pair<const char*, std::function<int()>> flows[] = {
        {"TWNCH2", [this] { return ctrl.TWNCH2(kIdno, kDateTime); }},
        {"TWNCH3", [this] { return ctrl.TWNCH3("00000000150000", kDateTime, "0123456789012345", "9876543210987654"); }},
        {"FISC1", [this] { return ctrl.FISC1("12345678", kDateTime, "0912345678", kIdno); }},
    };
    for (const auto& [name, flow] : flows) {
        for (const bool cancel : {true, false}) {
            SCOPED_TRACE(std::string(name) + (cancel ? " cancelled" : " timed out"));
            CardEmulator stranger(otherPinCard());
            toolkit.whenModal([&](ui::ScriptedWindow& hands) {
                moveCard(stranger);
                if (cancel)
                    EXPECT_TRUE(hands.click("cancel"));
                else
                    toolkit.advance(28s);
            });
            EXPECT_EQ(flow(), cancel ? kCardUserCancelled : kConfirmTimedOut);
            EXPECT_TRUE(ctrl.keptPin().empty());
            EXPECT_FALSE(stranger.sent(hexBytes("00A40400")).empty()); // reconnected
            EXPECT_TRUE(stranger.sent(hexBytes("0020")).empty());
            EXPECT_TRUE(card->sent(hexBytes("0020")).empty());
            EXPECT_TRUE(stranger.sent(hexBytes("00E2")).empty());
            EXPECT_EQ(stranger.profile().atmPinTries, 3);
            EXPECT_EQ(ctrl.TWNCH1(kIdno, kDateTime), kVerifyCommandFailed);

            // The user's own card back in, for the next flow.
            stranger.remove();
            card->insert(0);
            ASSERT_EQ(ctrl.ConnectCard(), 0);
            ASSERT_EQ(ctrl.VerifyPin("1234"), 0);
            card->clearLog();
        }
    }
}

TEST_F(AtmFlows, UnreadableIssuerFileEndsBeforeAnyWindow)
{
    // A modal run without a queued script would throw: no window may show.
    card->script(hexBytes("00A4020002 1001"), hexBytes("6A82"));
    EXPECT_EQ(ctrl.TWNCH2(kIdno, kDateTime), -1);
    card->script(hexBytes("00B20105"), hexBytes("0105 3730 9000")); // item 1 runs past the end
    EXPECT_EQ(ctrl.FISC1("12345678", kDateTime, "0912345678", kIdno), -1);
    EXPECT_EQ(ctrl.keptPin().view(), "1234");
}

// A card that computes TACs without a PIN check, swapped while the window
// is open for one whose PIN differs: no TAC is asked for.
TEST_F(AtmFlows, ASwappedCardMustPassThePinCheckAgain)
{
    CardEmulator stranger(otherPinCard());
    toolkit.whenModal([&](ui::ScriptedWindow& hands) {
        moveCard(stranger);
        EXPECT_TRUE(hands.click("confirm"));
    });
    EXPECT_EQ(ctrl.TWNCH3("00000000150000", kDateTime, "0123456789012345", "9876543210987654"), kVerifyCommandFailed);
    EXPECT_TRUE(stranger.sent(hexBytes("00E2")).empty());
    EXPECT_EQ(ctrl.GetTAC(), "");
}

TEST_F(AtmFlows, Kiln1BuildsTheInterbankBlock)
{
    EXPECT_EQ(ctrl.doKiln1("1234", kDateTime), 0);
    ASSERT_EQ(tacCommands().size(), 1u);
    const Bytes sent = tacCommands()[0];
    ASSERT_EQ(sent.size(), 70u);
    EXPECT_EQ(sent[4], 0x40);
    const Bytes block(sent.begin() + 5, sent.end() - 1);
    EXPECT_EQ(std::string(block.begin(), block.begin() + 20), "2583" + std::string(16, '0'));
    EXPECT_EQ(hexText(Bytes(block.begin() + 20, block.begin() + 34)),
              "C7F5F0F1D7D2"
              "C5C1E3D46DF9F9F9");
    EXPECT_EQ(hexText(Bytes(block.begin() + 34, block.begin() + 48)), "F2F0F2F6F1F2F1F7F0F9F3F0F1F5");
    EXPECT_EQ(std::string(block.begin() + 48, block.end()), "0123456789012345");
    EXPECT_EQ(ctrl.GetTAC(), orvane::test::opensslMac(card->profile().tacKey, std::string(block.begin(), block.end())));
    EXPECT_TRUE(ctrl.keptPin().empty());

    // A letter in the date-time ends the data the card signs there.
    EXPECT_EQ(ctrl.doKiln1("1234", "2026121709301X"), 0);
    EXPECT_EQ(tacCommands().back()[4], 4 + 16 + 6 + 8 + 13);
}

TEST_F(AtmFlows, Kiln1Codes)
{
    const struct {
        const char* prefix;
        const char* answer;
        std::string pin;
        std::string dateTime;
        int code;
    } cases[] = {
        {"", "", "", kDateTime, 5001},
        {"", "", "1234", "2026121709301", 5001},
        {"00200010", "6620", "1234", kDateTime, 5007},
        {"00200010", "63C2", "1234", kDateTime, 5003},
        {"00B20105", "6A83", "1234", kDateTime, 5004},
        {"00B20105", "0103 383030 9000", "1234", kDateTime, 5004},
        {"00B20105", "0103 383030 0200 0301 41 9000", "1234", kDateTime, 5005},
        {"00E2", "6602", "1234", kDateTime, 5006},
    };
    for (const auto& c : cases) {
        if (*c.prefix)
            card->script(hexBytes(c.prefix), hexBytes(c.answer));
        EXPECT_EQ(ctrl.doKiln1(c.pin, c.dateTime), c.code) << c.prefix << " " << c.answer;
    }
}

TEST(AtmKilnNoCard, AnswersTheConnectionCode)
{
    PcscDaemon daemon;
    CZELAATMCtrl ctrl(orvane::test::kPeerText);
    orvane::test::openGate(ctrl);
    EXPECT_EQ(ctrl.doKiln1("1234", kDateTime), 5002);
}

} // namespace
