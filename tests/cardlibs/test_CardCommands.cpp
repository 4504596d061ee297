// The shared command set: bytes, status mapping, 6Cxx resend, label clearing
// and traces, through a fake transmit that answers from a script.
#include <gtest/gtest.h>

#include <deque>

#include <support/card_emulator.h>

#include "CardCodes.h"
#include "CardCommands.h"

namespace {

using namespace cardcmd;
using orvane::test::hexBytes;
using orvane::test::hexText;

// Copies the command into Bytes, the type the support library's hexText is given throughout these
// tests.
std::string hexOf(const CommandBytes& bytes)
{
    return hexText(Bytes(bytes.begin(), bytes.end()));
}

// Answers the scripted replies in order; absent (a failed transmission)
// once they run out.
struct FakeCard {
    // An entry without a value stands for a transmission that failed, an empty entry for one that
    // succeeded without bringing any bytes.
    std::deque<std::optional<Bytes>> replies;
    std::vector<std::string> sent;
    std::vector<std::size_t> offered;

    // The returned function keeps a pointer to this object, so the FakeCard has to outlive the
    // channel built from it and must not be moved meanwhile.
    Transmit transmit()
    {
        return [this](const CommandBytes& command, std::size_t size) -> std::optional<Bytes> {
            // Recorded before the script is consulted, so commands that get no reply are counted
            // too.
            sent.push_back(hexOf(command));
            offered.push_back(size);
            if (replies.empty())
                return std::nullopt;
            std::optional<Bytes> reply = replies.front();
            replies.pop_front();
            return reply;
        };
    }
};

TEST(CardCommandBytes, EachCommandIsBuiltAsTheCardExpects)
{
    // The expected texts below show the padding rules. The AN PIN goes as characters into 16 bytes
    // (length 10 hex) and is filled with the byte passed in. The ATM PIN is packed two digits to a
    // byte into 8 bytes: 12345 becomes 12 34 5F and five times FF, and an empty PIN is all FF.
    const unsigned char cryptogram[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const unsigned char cert1[2] = {0x80, 0x01}, cert2[2] = {0x80, 0x02};
    const unsigned char aid[8] = {0xA0, 0x00, 0x00, 0x01, 0x72, 0x95, 0x01, 0x03};
    const struct {
        CommandBytes bytes;
        const char* hex;
    } cases[] = {
        {selectApplication(aid, 8, false), "00A4040008A000000172950103"},
        {selectApplication(aid, 8, true), "00A4040008A00000017295010300"},
        {selectFile(0x00, 0xC7), "00A402000200C7"},
        {verifyAnPin("123456", 0xFF), "0020012810313233343536FFFFFFFFFFFFFFFFFFFF"},
        {verifyAnPin("123456", 0x20),
         "0020012810313233343536"
         "20202020202020202020"},
        {verifyAtmPin("12345"),
         "0020001008"
         "12345F"
         "FFFFFFFFFF"},
        {verifyAtmPin("1234"),
         "0020001008"
         "1234"
         "FFFFFFFFFFFF"},
        {verifyAtmPin(""), "0020001008FFFFFFFFFFFFFFFF"},
        {getChallenge(), "0086000008"},
        {readBinary(), "00B0000010"},
        {externalAuthenticate(0x18, cryptogram), "00820018080102030405060708"},
        {resetRetryCounter(0x00, 0xC7), "002C00000200C7"},
        {readRecord(), "00B2020400"},
        {readRecordAll(), "00B2010500"},
        {generateTac("AB"),
         "00E21080024142"
         "00"},
        {moveCertificate(cert1, cert2), "007200000480018002"},
        {listLabels(), "0074000000"},
        {listLabelsNext(), "0074010000"},
        {readCertificateObjectInfo(), "004C00008C"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hexOf(c.bytes), c.hex);

    // Four characters, sent as they are: 30 31 30 32, followed by twelve filler bytes to reach the
    // 16 bytes that the length 10 hex announces.
    const std::string record = "0102";
    EXPECT_EQ(hexOf(updateRecord(1, reinterpret_cast<const unsigned char*>(record.data()), 4, 0xFF)),
              "00D20104103031303"
              "2FFFFFFFFFFFFFFFFFFFFFFFF");
    unsigned char entry[kLabelEntryLength];
    for (std::size_t i = 0; i < kLabelEntryLength; ++i)
        entry[i] = static_cast<unsigned char>(i);
    // 5 header bytes and the 36 bytes of the entry make 41. Reading a label record adds a closing
    // 00 for the expected length, hence 42.
    EXPECT_EQ(deleteLabel(entry).size(), 41u);
    EXPECT_EQ(readLabelRecord(entry).size(), 42u);
    EXPECT_EQ(readLabelRecord(entry).back(), 0x00);
}

// The same status word can mean different things, so a code depends on the command and the variant
// together. 6620 on SelectFile is kVerify6620 for Atm but the plain select failure for Card, and
// 6110 is a success for SelectApplication but a failure for SelectFile.
TEST(CardStatusMapping, StatusWordsMapToTheCommandsCodes)
{
    // SelectApplication hands an unexpected status word through unchanged, as with 6A82. The
    // others fall back to a failure code, which several commands share: ReadBinary answers
    // kChallengeFailed and ReadLabelRecord answers kResetRetryFailed.
    const struct {
        Command command;
        Variant variant;
        unsigned sw;
        int code;
    } cases[] = {
        {Command::SelectApplication, Variant::Atm, 0x9000, 0},
        {Command::SelectApplication, Variant::Atm, 0x6110, 0},
        {Command::SelectApplication, Variant::Atm, 0x6A82, 0x6A82},
        {Command::SelectFile, Variant::Atm, 0x6110, kSelectFileFailed},
        {Command::SelectFile, Variant::Atm, 0x6620, kVerify6620},
        {Command::SelectFile, Variant::Card, 0x6620, kSelectFileFailed},
        {Command::VerifyAnPin, Variant::Atm, 0x6602, kVerify6602},
        {Command::VerifyAtmPin, Variant::Atm, 0x6608, kVerify6608},
        {Command::VerifyAtmPin, Variant::Atm, 0x6620, kVerify6620},
        {Command::VerifyAtmPin, Variant::Atm, 0x63C2, kVerifyCommandFailed},
        {Command::GenerateTac, Variant::Atm, 0x6602, kVerify6602},
        {Command::GenerateTac, Variant::Atm, 0x6110, kVerifyCommandFailed},
        {Command::UpdateRecord, Variant::Card, 0x6A82, kUpdateRecordFailed},
        {Command::GetChallenge, Variant::Atm, 0x6110, kChallengeFailed},
        {Command::ReadBinary, Variant::Atm, 0x6B00, kChallengeFailed},
        {Command::ExternalAuthenticate, Variant::Atm, 0x6602, kExternalAuth6602},
        {Command::ExternalAuthenticate, Variant::Atm, 0x6608, kExternalAuth6608},
        {Command::ExternalAuthenticate, Variant::Atm, 0x6620, kExternalAuth6620},
        {Command::ExternalAuthenticate, Variant::Card, 0x6300, kExternalAuthFailed},
        {Command::ResetRetryCounter, Variant::Atm, 0x6610, kResetRetry6610},
        {Command::ResetRetryCounter, Variant::Atm, 0x6602, kResetRetryFailed},
        {Command::ReadRecord, Variant::Atm, 0x6A83, kReadRecordFailed},
        {Command::ReadRecordAll, Variant::Atm, 0x6A83, kReadRecordFailed},
        {Command::MoveCertificate, Variant::Atm, 0x6A82, kMoveCertFailed},
        {Command::ListLabels, Variant::Atm, 0x6610, kLabels6610},
        {Command::ListLabelsNext, Variant::Card, 0x6610, kLabelsFailed},
        {Command::DeleteLabel, Variant::Atm, 0x6A88, kLabelsFailed},
        {Command::ReadLabelRecord, Variant::Card, 0x6A88, kResetRetryFailed},
        {Command::ReadCertificateObjectInfo, Variant::Card, 0x6A88, kReadRecordFailed},
    };
    // A failing row prints its status word in hex, which is the way to find it in the table.
    for (const auto& c : cases)
        EXPECT_EQ(mapStatus(c.command, c.variant, c.sw), c.code) << std::hex << c.sw;
}

TEST(CardChannel, ShortOrFailedAnswersGiveTheCommandsFailureCode)
{
    FakeCard card;
    // One byte, no answer and an empty answer: none of them holds the two bytes of a status word.
    // They are used up in this order by the three sends below.
    card.replies = {Bytes{0x90}, std::nullopt, Bytes{}};
    const CardChannel channel(Variant::Atm, card.transmit());
    EXPECT_EQ(channel.send(Command::VerifyAtmPin, verifyAtmPin("1234")).code, kVerifyCommandFailed);
    EXPECT_EQ(channel.send(Command::GetChallenge, getChallenge()).code, kChallengeFailed);
    EXPECT_EQ(channel.send(Command::SelectFile, selectFile(0, 0xC7)).code, kSelectFileFailed);
}

// The size depends on command and variant alike: ListLabels drops from 512 to 256 bytes for Card,
// while ReadRecord keeps 512 there.
TEST(CardChannel, ReceiveBufferIsSmallerForTheLibrarysObjectCommands)
{
    EXPECT_EQ(receiveSize(Command::ListLabels, Variant::Atm), 512u);
    EXPECT_EQ(receiveSize(Command::ListLabels, Variant::Card), 256u);
    EXPECT_EQ(receiveSize(Command::ReadCertificateObjectInfo, Variant::Card), 256u);
    EXPECT_EQ(receiveSize(Command::ReadRecord, Variant::Card), 512u);
}

TEST(CardChannel, SixCxxResendsWithTheGivenLengthAndStopsAfterAFewTries)
{
    FakeCard card;
    // 6C20 asks for the same command with length 20 hex, so the last byte changes from 00 to 20
    // and the rest is sent again unchanged. The closing 9000 is cut off before the data is handed
    // over.
    card.replies = {hexBytes("6C20"), hexBytes("AABBCC 9000")};
    const CardChannel channel(Variant::Atm, card.transmit());
    const Reply reply = channel.sendWithLengthResend(Command::ReadRecord, readRecord());
    EXPECT_EQ(reply.code, 0);
    EXPECT_EQ(hexText(reply.data), "AABBCC");
    EXPECT_EQ(card.sent, (std::vector<std::string>{"00B2020400", "00B2020420"}));

    // This card asks for another length each time, so only the limit ends the exchange. The count
    // is the first send plus kMaxLengthResends, and the result is the command's usual failure
    // code.
    FakeCard stubborn;
    for (int i = 0; i < 10; ++i)
        stubborn.replies.push_back(hexBytes("6C00"));
    const CardChannel endless(Variant::Atm, stubborn.transmit());
    EXPECT_EQ(endless.sendWithLengthResend(Command::ReadRecord, readRecord()).code, kReadRecordFailed);
    EXPECT_EQ(stubborn.sent.size(), 1u + kMaxLengthResends);
}

// Builds the answer to a label listing: one count byte, 36 equal bytes for each entry (10 hex for
// the first, 11 for the second), a stray byte and the status 9000.
Bytes listing(int entries)
{
    Bytes data = {static_cast<unsigned char>(entries)};
    for (int e = 0; e < entries; ++e)
        data.insert(data.end(), kLabelEntryLength, static_cast<unsigned char>(0x10 + e));
    data.push_back(0x55); // a partial entry is not one
    data.push_back(0x90);
    data.push_back(0x00);
    return data;
}

// The labels are listed once and then deleted one by one. Status 6602 on the listing counts as
// nothing to clear and gives 0, while other failures give their mapped code.
TEST(CardChannel, Clear8010DeletesTheListedLabelsUntilOneFails)
{
    // In the case with 6A88 the second of three deletes fails, so two were sent and the third is
    // not tried. In the last case 6C49 asks for 73 bytes, which is the count byte plus two entries
    // of 36, and the listing is sent again with that length.
    const struct {
        std::deque<std::optional<Bytes>> replies;
        int code;
        std::size_t deletes;
    } cases[] = {
        {{hexBytes("6602")}, 0, 0},
        {{hexBytes("6610")}, kLabels6610, 0},
        {{hexBytes("6A82")}, kLabelsFailed, 0},
        {{std::nullopt}, kLabelsFailed, 0},
        {{listing(3), hexBytes("9000"), hexBytes("9000"), hexBytes("9000")}, 0, 3},
        {{listing(3), hexBytes("9000"), hexBytes("6A88")}, kLabelsFailed, 2},
        {{listing(2), hexBytes("6610")}, kLabels6610, 1},
        {{hexBytes("6C49"), listing(2), hexBytes("9000"), hexBytes("9000")}, 0, 2},
    };
    for (const auto& c : cases) {
        FakeCard card;
        // The scripts hold exactly as many replies as are needed. One more delete, for instance
        // for the stray byte, would get no reply and change both the code and the count.
        card.replies = c.replies;
        const CardChannel channel(Variant::Atm, card.transmit());
        EXPECT_EQ(channel.clear8010(), c.code);
        std::size_t deletes = 0;
        for (const std::string& command : card.sent)
            deletes += command.rfind("0080000024", 0) == 0;
        EXPECT_EQ(deletes, c.deletes);
    }
}

TEST(CardTrace, PinCommandsShowTheirHeaderAndStars)
{
    // The 5 header bytes stay readable and the data becomes five stars whatever its length, so the
    // trace does not tell a 4-digit PIN from a 6-digit one by its stars.
    EXPECT_EQ(traceText(Command::VerifyAnPin, verifyAnPin("123456", 0xFF)), "APDU: 0020012810*****");
    EXPECT_EQ(traceText(Command::VerifyAtmPin, verifyAtmPin("1234")), "APDU: 0020001008*****");
    const unsigned char pin[] = "654321";
    // A record update can carry a new PIN, so its data is hidden as well. The length 6 leaves out
    // the zero that ends the array.
    EXPECT_EQ(traceText(Command::UpdateRecord, updateRecord(1, pin, 6, 0xFF)), "APDU: 00D2010410*****");
    // A command without a PIN is traced in full.
    EXPECT_EQ(traceText(Command::SelectFile, selectFile(0x00, 0xC7)), "APDU: 00A402000200C7");
}

} // namespace
