// libZELACARD's card command layer on a real pcscd with the card emulator.
#include <gtest/gtest.h>

#include <support/card_emulator.h>
#include <support/pcsc_sandbox.h>

#include "CardCodes.h"
#include "CardLayer.h"

namespace {

using namespace cardcmd;
using orvane::test::CardEmulator;
using orvane::test::CardProfile;
using orvane::test::hexBytes;
using orvane::test::hexText;
using orvane::test::openUnixSockets;
using orvane::test::PcscDaemon;
using orvane::test::virtualReaderName;

// Declared first: in a run of the whole program no open has happened yet.
TEST(CardLayerOpen, CardTypeIsZeroBeforeAnyOpenAndMinusOneOnAForeignCard)
{
    // The card type is kept by the library for the whole process and not by an object, so this
    // line holds only while nothing has been opened.
    EXPECT_EQ(zelacard::GetCardType(), 0);
    PcscDaemon daemon;
    CardEmulator foreign(CardProfile::foreign(false));
    foreign.insert(0);
    EXPECT_EQ(zelacard::OpenCard(virtualReaderName(0)), kUnknownCard);
    EXPECT_EQ(zelacard::GetCardType(), -1);
    // The card turns down each application in turn; seven selections are sent before the open
    // gives up with kUnknownCard.
    EXPECT_EQ(foreign.sent(hexBytes("00A40400")).size(), 7u);
    EXPECT_EQ(zelacard::OpenCard(virtualReaderName(1)), kNoConnection);
    // No card is in the second reader. The failed connection sets the type back to 0, so the -1
    // from the foreign card does not linger.
    EXPECT_EQ(zelacard::GetCardType(), 0);
}

TEST(CardLayerOpen, KnowsTheLibrarysOwnApplications)
{
    PcscDaemon daemon;
    // The emulator is destroyed at the end of each round, which frees the first reader for the
    // next card.
    for (int type : {6, 7, 8, 2}) {
        CardEmulator card(CardProfile::financial(type));
        card.insert(0);
        EXPECT_EQ(zelacard::OpenCard(virtualReaderName(0)), 0);
        EXPECT_EQ(zelacard::GetCardType(), type);
        EXPECT_EQ(zelacard::CloseCard(), 0);
    }
}

// CloseCard releases the context once and answers 8197 when it finds none;
// failed opens keep one context at most; a card pulled out mid-session
// leaves none behind. pcsc-lite keeps one socket per context, so the
// process's open Unix sockets count the contexts held.
TEST(CardLayerClose, EveryContextIsReleasedOnce)
{
    PcscDaemon daemon;
    // Sockets opened for other reasons are already in this number, so only differences from it are
    // compared.
    const int before = openUnixSockets();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(zelacard::OpenCard(virtualReaderName(0)), kNoConnection);
    // Three failed opens leave one socket more and not three, and the first CloseCard gives that
    // one back.
    EXPECT_EQ(openUnixSockets(), before + 1);
    EXPECT_EQ(zelacard::CloseCard(), 0);
    EXPECT_EQ(zelacard::CloseCard(), kReleaseFailed);
    EXPECT_EQ(openUnixSockets(), before);

    CardEmulator card(CardProfile::financial(1));
    card.insert(0);
    ASSERT_EQ(zelacard::OpenCard(virtualReaderName(0)), 0);
    // Pulling the card out breaks the connection without releasing the context. CloseCard still
    // has to succeed, and the socket count must return to where it began.
    card.remove();
    EXPECT_EQ(zelacard::CloseCard(), 0);
    EXPECT_FALSE(zelacard::CardConnected());
    EXPECT_EQ(openUnixSockets(), before);
}

class CardLayerCommands : public ::testing::Test {
protected:
    // The profile is filled before the emulator is made from it. The log is cleared after the
    // open, so the tests can count their own commands from index 0.
    void SetUp() override
    {
        CardProfile profile = CardProfile::financial(1);
        profile.labels = {Bytes(36, 0x11), Bytes(36, 0x22)};
        // 254 bytes and the 2 status bytes make exactly 256 and still fit; the next record is one
        // byte longer and does not.
        profile.labelRecords[Bytes(36, 0x11)] = Bytes(254, 0x5A);
        profile.labelRecords[Bytes(36, 0x22)] = Bytes(255, 0x5B); // with its status, more than 256
        profile.certificateObjects[hexBytes("8001")] = Bytes(200, 0xC1);
        card = std::make_unique<CardEmulator>(profile);
        card->insert(0);
        ASSERT_EQ(zelacard::OpenCard(virtualReaderName(0)), 0);
        card->clearLog();
    }
    // Runs before the members are destroyed, so the card is closed while its emulator and the
    // daemon still exist.
    void TearDown() override { zelacard::CloseCard(); }

    PcscDaemon daemon;
    std::unique_ptr<CardEmulator> card;
};

TEST_F(CardLayerCommands, SelectFileFailuresAreAll8204AndNoCommandIsTraced)
{
    // The scripted answer serves one command only: the first select fails with it and the second,
    // with the same bytes, succeeds.
    card->script(hexBytes("00A40200"), hexBytes("6620"));
    EXPECT_EQ(zelacard::SelectFile(0x10, 0x01), kSelectFileFailed);
    EXPECT_EQ(zelacard::SelectFile(0x10, 0x01), 0);
    // 17 digits are one more than the 16-byte PIN field holds. The call is refused before anything
    // is sent, so the log keeps its two selects.
    EXPECT_EQ(zelacard::VerifyANPin("12345678901234567"), kBadInput);
    EXPECT_EQ(card->log().size(), 2u);
}

TEST_F(CardLayerCommands, ObjectCommandsHandOverBoundedData)
{
    const Bytes first(36, 0x11);
    Bytes out;
    EXPECT_EQ(zelacard::ReadLabelObjectRecord(first.data(), out), 0);
    EXPECT_EQ(out, Bytes(254, 0x5A));
    // The length 24 hex is 36, the size of an entry, and the 72 ones are its 36 bytes of 11.
    EXPECT_EQ(hexText(card->log().back()), "007E000024" + std::string(72, '1') + "00");
    EXPECT_EQ(zelacard::ReadLabelObjectRecord(Bytes(36, 0x22).data(), out), kResetRetryFailed);
    EXPECT_EQ(zelacard::ReadLabelObjectRecord(Bytes(36, 0x33).data(), out), kResetRetryFailed);

    // The certificate commands work on the selected file, so the select has to come first. Only
    // 8001 has an object in this profile, which is why 8002 fails below.
    ASSERT_EQ(zelacard::SelectFile(0x80, 0x01), 0);
    EXPECT_EQ(zelacard::ReadCertificateObjectInfo(out), 0);
    // The object holds 200 bytes, but the command asks for 8C hex, so 140 arrive.
    EXPECT_EQ(out, Bytes(140, 0xC1));
    ASSERT_EQ(zelacard::SelectFile(0x80, 0x02), 0);
    EXPECT_EQ(zelacard::ReadCertificateObjectInfo(out), kReadRecordFailed);

    EXPECT_EQ(zelacard::DeleteLabelObjectRecord(first.data()), 0);
    // The entry is already gone, so a second delete fails, and the other label is untouched.
    EXPECT_EQ(zelacard::DeleteLabelObjectRecord(first.data()), kDeleteLabelFailed);
    EXPECT_EQ(card->profile().labels, (std::vector<Bytes>{Bytes(36, 0x22)}));
}

TEST_F(CardLayerCommands, UnlockAndUpdateUseTheAnPinFile)
{
    const unsigned char pin[] = "246813";
    EXPECT_EQ(zelacard::UnlockPin(), 0);
    // The new PIN goes into the selected file, so C7 is selected between the unlock and the
    // update.
    ASSERT_EQ(zelacard::SelectFile(0x00, 0xC7), 0);
    EXPECT_EQ(zelacard::UpdateRec(1, pin, 6), 0);
    EXPECT_EQ(zelacard::VerifyANPin("246813"), 0);
    EXPECT_EQ(hexText(card->log()[0]), "002C00000200C7");
    EXPECT_EQ(card->profile().anPin, "246813");
}

TEST_F(CardLayerCommands, ClearingAndReadingRecords)
{
    ASSERT_EQ(zelacard::SelectFile(0x80, 0x10), 0);
    // Makes the first delete fail. Clearing stops there, so neither of the two labels is removed.
    card->script(hexBytes("0080000024"), hexBytes("6A88"));
    EXPECT_EQ(zelacard::Clear8010(), kLabelsFailed);
    EXPECT_EQ(card->profile().labels.size(), 2u); // the later entry is left
    ASSERT_EQ(zelacard::SelectFile(0x10, 0x01), 0);
    Bytes record;
    // The card first asks for length 20 hex; ReadRec sends the command again by itself and the
    // caller sees only the record.
    card->script(hexBytes("00B20204"), hexBytes("6C20"));
    EXPECT_EQ(zelacard::ReadRec(record), 0);
    // The zero is appended as a character because a zero inside a text literal would end it and be
    // lost from the comparison.
    EXPECT_EQ(std::string(record.begin(), record.end()), std::string("SN20261217") + '\0');
    const unsigned char a[2] = {0x80, 0x01}, b[2] = {0x80, 0x02};
    card->script(hexBytes("0072"), hexBytes("6A82"));
    EXPECT_EQ(zelacard::MoveCert(a, b), kMoveCertFailed);
}

} // namespace
