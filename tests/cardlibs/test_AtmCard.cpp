// The card command layer and the controller on a real pcscd with vpcd and
// the card emulator; the bytes sent are read back from the emulator's log.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include <platform/Notifications.h>
#include <support/card_emulator.h>
#include <support/pcsc_sandbox.h>
#include <support/process.h>
#include <support/temp_dir.h>
#include <ui/ScriptedToolkit.h>

#include "AtmTestSupport.h"
#include "CZELAATMCtrl.h"
#include "CardCodes.h"

namespace {

using namespace orvane::test;
using namespace cardcmd;
using zelaatm::CICard;
using zelaatm::CZELAATMCtrl;

std::vector<std::string> hexLog(const std::vector<Bytes>& commands)
{
    std::vector<std::string> texts;
    for (const Bytes& command : commands)
        texts.push_back(hexText(command));
    return texts;
}


TEST(AtmOpenCard, WithoutAnyReaderAnswers8195)
{
    PcscDaemon daemon(PcscDaemon::Readers::None);
    CZELAATMCtrl ctrl(kPeerText);
    openGate(ctrl);
    EXPECT_EQ(ctrl.ConnectCard(), kNoReader);
}

TEST(AtmOpenCard, ReadersWithoutACardAnswer8194)
{
    PcscDaemon daemon;
    CZELAATMCtrl ctrl(kPeerText);
    openGate(ctrl);
    EXPECT_EQ(ctrl.ConnectCard(), kNoConnection);
    EXPECT_EQ(ctrl.ConnectCard2(), kNoConnection); // no reader was ever kept
}

TEST(AtmOpenCard, AForeignCardAnswers8196AfterEveryAidWasTried)
{
    PcscDaemon daemon;
    CardEmulator foreign(CardProfile::foreign());
    foreign.insert(0);
    CZELAATMCtrl ctrl(kPeerText);
    openGate(ctrl);
    EXPECT_EQ(ctrl.ConnectCard(), kUnknownCard);
    EXPECT_EQ(ctrl.GetCardType(), 0);
    // Counts the SELECT by name commands, those starting with 00A40400: the card refused four
    // application identifiers before the answer was given.
    EXPECT_EQ(foreign.sent(hexBytes("00A40400")).size(), 4u);
}

TEST(AtmOpenCard, FindsTheKnownCardInTheSecondReader)
{
    PcscDaemon daemon;
    CardEmulator foreign(CardProfile::foreign());
    CardEmulator card(CardProfile::financial(3));
    // The foreign card sits in the first slot, so the search has to refuse it and go on to the
    // second reader.
    foreign.insert(0);
    card.insert(1);
    zelaatm::CICard layer;
    EXPECT_EQ(layer.OpenCard(), 0);
    EXPECT_EQ(layer.cardType(), 3);
    EXPECT_EQ(layer.getReadertmp(), "Virtual PCD 00 01");
    // The foreign card was left alone: another program can take it.
    zelaatm::CICard other;
    EXPECT_EQ(other.init(), 0);
    // This check looks at the first reader, where the foreign card is. It answers 3 for a card it
    // can reach, 2 for an empty reader and 1 for no reader.
    EXPECT_EQ(other.ZELA_ICCardInsertCheck(), 3);
}

// The presence check of the first reader answers the PC/SC code of a reader
// list it could not read (here: no context before init), and 1 when the
// service has no reader at all.
TEST(AtmInsertCheck, AFailedReaderListAnswersItsPcscCode)
{
    {
        PcscDaemon daemon(PcscDaemon::Readers::None);
        CICard checker;
        ASSERT_EQ(checker.init(), 0);
        EXPECT_EQ(checker.ZELA_ICCardInsertCheck(), 1);
    }
    PcscDaemon daemon;
    CICard checker;
    // The cast brings the PC/SC code to int, where a code with its top bit set is a negative
    // number and cannot be mistaken for the answers 1 to 3.
    EXPECT_EQ(checker.ZELA_ICCardInsertCheck(), static_cast<int>(SCARD_E_INVALID_HANDLE));
    ASSERT_EQ(checker.init(), 0);
    EXPECT_EQ(checker.ZELA_ICCardInsertCheck(), 2);
}

// Closing releases what the opens established. pcsc-lite keeps one socket
// per context, so the process's open Unix sockets count the contexts held.
class AtmCloseCard : public ::testing::Test {
protected:
    // The order of these members matters. The daemon starts before the card and the layer that
    // need it, and as members are destroyed in reverse, it stops after the layer has let go of its
    // context.
    PcscDaemon daemon;
    CardEmulator card{CardProfile::financial(1)};
    CICard layer;
    // Declared last, so the count is taken once the daemon, card and layer exist; whatever sockets
    // they opened themselves are part of the base, and a later difference comes from the opens
    // under test.
    const int before = openUnixSockets();
};

// CloseCard answers 8197 whenever it finds no context to release: before
// any open, and after a close.
TEST_F(AtmCloseCard, ReleasesTheContextOnceAnd8197AfterThat)
{
    card.insert(0);
    EXPECT_EQ(layer.CloseCard(), kReleaseFailed);
    ASSERT_EQ(layer.OpenCard(), 0);
    EXPECT_EQ(openUnixSockets(), before + 1);
    EXPECT_EQ(layer.CloseCard(), 0);
    EXPECT_EQ(layer.CloseCard(), kReleaseFailed);
    EXPECT_EQ(openUnixSockets(), before);
}

// Opens that fail after the context was established keep at most that one
// context until CloseCard: repeating them does not pile contexts up.
TEST_F(AtmCloseCard, FailedOpensHoldOneContextAtMost)
{
    // No card is inserted in this test, so each open gets as far as the context and then finds
    // nothing to connect to.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(layer.OpenCard(), kNoConnection);
    EXPECT_EQ(openUnixSockets(), before + 1);
    EXPECT_EQ(layer.CloseCard(), 0);
    EXPECT_EQ(openUnixSockets(), before);
}

// A card pulled out mid-session: CloseCard still releases the context, and
// the card put back is reopened on the same reader.
TEST_F(AtmCloseCard, ACardPulledOutIsClosedAndReopened)
{
    card.insert(0);
    ASSERT_EQ(layer.OpenCard(), 0);
    card.remove();
    EXPECT_EQ(layer.CloseCard(), 0);
    EXPECT_EQ(openUnixSockets(), before);
    card.insert(0);
    // CloseCard has released the context by now, so this open must establish a new one and still
    // know the reader from the first OpenCard.
    EXPECT_EQ(layer.OpenCard2(), 0);
    EXPECT_EQ(layer.cardType(), 1);
}

// The card command set on a T=0 and a T=1 card.
class AtmCardCommands : public ::testing::TestWithParam<bool> {
protected:
    // A fatal failure here makes GoogleTest skip the test body. Clearing the log last drops the
    // commands of the connection, so sent() starts with the first command of the test itself.
    void SetUp() override
    {
        card.insert(0);
        openGate(ctrl);
        ASSERT_EQ(ctrl.ConnectCard(), 0);
        card.clearLog();
    }

    std::vector<std::string> sent() { return hexLog(card.log()); }

    PcscDaemon daemon;
    // The parameter chooses the protocol: true makes a T=1 card, false a T=0 card.
    CardEmulator card{CardProfile::financial(1, GetParam())};
    CZELAATMCtrl ctrl{kPeerText};
};

TEST_P(AtmCardCommands, SelectByAidCarriesLeOnlyOnT1)
{
    ctrl.DisConnectCard();
    card.clearLog();
    ASSERT_EQ(ctrl.ConnectCard(), 0);
    EXPECT_EQ(ctrl.GetCardType(), 1);
    // SELECT by name with length 08 and the eight bytes A000000172950101. A T=0 command cannot
    // carry data and an expected length together, so the closing 00 appears on T=1 only.
    const std::string select = "00A4040008A000000172950101";
    EXPECT_EQ(sent(), (std::vector<std::string>{GetParam() ? select + "00" : select}));
}

TEST_P(AtmCardCommands, ReadOperationsKeepTheirTexts)
{
    EXPECT_EQ(ctrl.ReadSN(), 0);
    EXPECT_EQ(ctrl.GetSN(), "SN20261217");
    EXPECT_EQ(ctrl.GetCardNo(), "");
    EXPECT_EQ(ctrl.Read1001(), 0);
    // The record is a chain of number, length and value. 02 0B, for instance, leads 11 bytes: the
    // ten characters of SN20261217 and a closing zero byte, which GetSN leaves out.
    EXPECT_EQ(ctrl.Get1001(),
              "0105373030313202"
              "0B534E323032363132313700"
              "0310"
              "30313233343536373839303132333435");
    EXPECT_EQ(ctrl.ReadCardNo(), 0);
    // 16 bytes read from the card, given as 32 hex digits.
    EXPECT_EQ(ctrl.GetCardNo(), "40001234567890100000000000000001");
    EXPECT_EQ(ctrl.GenRandom(), 0);
    // Eight bytes in Base64 are two full groups of three and a rest of two, hence 4 + 4 + 4
    // characters with a single '=' at the end.
    ASSERT_EQ(ctrl.GetRand().size(), 12u);
    EXPECT_EQ(ctrl.GetRand().back(), '=');
    // Twelve Base64 characters can stand for up to nine bytes, one more than the challenge has.
    unsigned char random[9] = {};
    EXPECT_EQ(CZELAATMCtrl::Base64ToBin(12, ctrl.GetRand().c_str(), random), 8);
    EXPECT_EQ(Bytes(random, random + 8), card.lastChallenge());
    // The six commands come from the four reading calls: two each for ReadSN and Read1001, which
    // select the file first, and one each for ReadCardNo and GenRandom. The getters send nothing,
    // and the same file is selected again for the second read.
    EXPECT_EQ(sent(), (std::vector<std::string>{"00A40200021001", "00B2020400", "00A40200021001", "00B2010500",
                                                "00B0000010", "0086000008"}));
}

TEST_P(AtmCardCommands, PinsAreSentPackedOrPaddedAndTracedMasked)
{
    // Made after SetUp has connected, so the traces of the connection are not among the lines
    // compared below.
    TraceRecorder traces;
    EXPECT_EQ(ctrl.VerifyANPin("A1b2C3d4"), 0);
    EXPECT_EQ(ctrl.VerifyPin("1234"), 0);
    EXPECT_EQ(ctrl.keptPin().view(), "1234");
    EXPECT_EQ(ctrl.ResetANPIN("NewPin7"), 0);
    EXPECT_EQ(card.profile().anPin, "NewPin7");
    // The AN PIN goes out as ASCII filled with FF to 16 bytes: the seven characters of NewPin7 are
    // followed by nine FF. The PIN is packed two digits to a byte and filled to 8 bytes: 1234
    // becomes 12 34 and six FF.
    EXPECT_EQ(sent(), (std::vector<std::string>{"00A402000200C7",
                                                "0020012810"
                                                "4131623243336434FFFFFFFFFFFFFFFF",
                                                "00A402000200C2",
                                                "0020001008"
                                                "1234FFFFFFFFFFFF",
                                                "002C00000200C7", "00A402000200C7",
                                                "00D2010410"
                                                "4E657750696E37FFFFFFFFFFFFFFFFFF"}));
    // There is one trace line per command. Only those that carry a PIN are masked, after the
    // length byte, and with five stars whatever the length, so the line does not give the PIN
    // away.
    EXPECT_EQ(traces.lines(),
              (std::vector<std::string>{"APDU: 00A402000200C7", "APDU: 0020012810*****", "APDU: 00A402000200C2",
                                        "APDU: 0020001008*****", "APDU: 002C00000200C7", "APDU: 00A402000200C7",
                                        "APDU: 00D2010410*****"}));
}

TEST_P(AtmCardCommands, TerminalAuthenticationWithACryptogramMadeByOpenssl)
{
    // The card has to issue a challenge first, since the cryptogram below is that challenge
    // encrypted under the card's key.
    ASSERT_EQ(ctrl.GenRandom(), 0);
    orvane::test::TempDir dir("atm-auth");
    {
        const Bytes challenge = card.lastChallenge();
        std::ofstream(dir.file("challenge"), std::ios::binary)
            .write(reinterpret_cast<const char*>(challenge.data()), static_cast<std::streamsize>(challenge.size()));
    }
    std::string cryptogram =
        orvane::test::runChecked({"openssl", "enc", "-des-ede-ecb", "-nopad", "-K", hexText(card.profile().authKey),
                                  "-in", dir.file("challenge"), "-a"});
    // openssl ends its Base64 output with a line break, which must go: the 8 encrypted bytes are
    // exactly 12 characters.
    cryptogram = cryptogram.substr(0, cryptogram.find('\n'));
    ASSERT_EQ(cryptogram.size(), 12u);
    card.clearLog();
    EXPECT_EQ(ctrl.TermAuth("C3", cryptogram), 0);
    ASSERT_EQ(card.log().size(), 1u);
    // The fourth byte follows the digit of the key name: C3 gives 18 and C4 gives 20, eight times
    // the digit in hex, while C0 gives 08. The last byte is the length of the cryptogram.
    EXPECT_EQ(hexText(card.log()[0]).substr(0, 10), "0082001808");
    // Characters after the second are not examined.
    ctrl.TermAuth("C4xyz", cryptogram);
    EXPECT_EQ(hexText(card.log().back()).substr(0, 10), "0082002008");
    ctrl.TermAuth("C0", cryptogram);
    EXPECT_EQ(hexText(card.log().back()).substr(0, 10), "0082000808");
}

TEST_P(AtmCardCommands, ClearCardDeletesLabelsThenMovesTheCertificates)
{
    ctrl.DisConnectCard();
    CardProfile profile = card.profile();
    card.remove();
    // The labels are set on the local copy of the profile before the second emulator is built from
    // it; the first card has already left slot 0.
    CardEmulator labelled([&] {
        profile.labels = {Bytes(36, 0x11), Bytes(36, 0x22)};
        return profile;
    }());
    labelled.insert(0);
    ASSERT_EQ(ctrl.ConnectCard(), 0);
    labelled.clearLog();
    EXPECT_EQ(ctrl.ClearCard(), 0);
    EXPECT_TRUE(labelled.profile().labels.empty());
    const std::vector<std::string> log = hexLog(labelled.log());
    // One file selection, one label listing, two deletions and four moves. A deletion carries the
    // whole label: 24 is 36 bytes in hex, and 36 bytes of 11 print as 72 times the digit 1.
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[0], "00A40200028010");
    EXPECT_EQ(log[1], "0074000000");
    EXPECT_EQ(log[2], "0080000024" + std::string(72, '1'));
    EXPECT_EQ(log[3], "0080000024" + std::string(72, '2'));
    EXPECT_EQ(std::vector<std::string>(log.begin() + 4, log.end()),
              (std::vector<std::string>{"007200000480018002", "007200000480018002", "007200000480038003",
                                        "007200000480038003"}));
}

// Runs every test of the suite twice, with T0 or T1 in its name instead of a bare parameter index.
INSTANTIATE_TEST_SUITE_P(Protocols, AtmCardCommands, ::testing::Values(false, true),
                         [](const auto& paramInfo) { return paramInfo.param ? "T1" : "T0"; });

// One card, answers scripted per case.
class AtmCardFaults : public ::testing::Test {
protected:
    // Unlike in AtmCardCommands, the log still holds the commands of the connection, so a test
    // that compares the log clears it first.
    void SetUp() override
    {
        card.insert(0);
        openGate(ctrl);
        ASSERT_EQ(ctrl.ConnectCard(), 0);
    }

    PcscDaemon daemon;
    CardEmulator card{CardProfile::financial(2)};
    CZELAATMCtrl ctrl{kPeerText};
};

TEST_F(AtmCardFaults, EachStatusWordGivesItsCode)
{
    // Twelve characters that decode to 8 bytes, a well-formed cryptogram, so the code returned
    // comes from the card's status word and not from an input check.
    const std::string goodCryptogram = "AAAAAAAAAAA=";
    // Each row scripts the answer to commands that begin with the prefix, then makes the call.
    // Some answers are malformed on purpose: "90" is half a status word, "01 9000" a record too
    // short for its two lead bytes, and "01020304 9000" four challenge bytes instead of eight. A
    // 6602 to the label listing is no error for ClearCard, which goes on and answers 0.
    const struct {
        const char* prefix;
        const char* answer;
        int code;
        std::function<int()> call;
    } cases[] = {
        {"00A40200", "6620", kVerify6620, [&] { return ctrl.ReadSN(); }},
        {"00A40200", "6110", kSelectFileFailed, [&] { return ctrl.Read1001(); }},
        {"00B20204", "6A83", kReadRecordFailed, [&] { return ctrl.ReadSN(); }},
        {"00B20204", "01 9000", kReadRecordFailed, [&] { return ctrl.ReadSN(); }},
        {"00B20105", "6A83", kReadRecordFailed, [&] { return ctrl.Read1001(); }},
        {"00B00000", "6A82", kChallengeFailed, [&] { return ctrl.ReadCardNo(); }},
        {"00860000", "90", kChallengeFailed, [&] { return ctrl.GenRandom(); }},
        {"00860000", "01020304 9000", kChallengeFailed, [&] { return ctrl.GenRandom(); }},
        {"00200128", "6602", kVerify6602, [&] { return ctrl.VerifyANPin("A1b2C3d4"); }},
        {"00200128", "6608", kVerify6608, [&] { return ctrl.VerifyANPin("A1b2C3d4"); }},
        {"00200128", "6620", kVerify6620, [&] { return ctrl.VerifyANPin("A1b2C3d4"); }},
        {"00200010", "63C2", kVerifyCommandFailed, [&] { return ctrl.VerifyPin("1234"); }},
        {"00200010", "6602", kVerify6602, [&] { return ctrl.VerifyPin("1234"); }},
        {"00820008", "6602", kExternalAuth6602, [&] { return ctrl.TermAuth("C0", goodCryptogram); }},
        {"00820008", "6608", kExternalAuth6608, [&] { return ctrl.TermAuth("C0", goodCryptogram); }},
        {"00820008", "6620", kExternalAuth6620, [&] { return ctrl.TermAuth("C0", goodCryptogram); }},
        {"00820008", "6300", kExternalAuthFailed, [&] { return ctrl.TermAuth("C0", goodCryptogram); }},
        {"002C0000", "6610", kResetRetry6610, [&] { return ctrl.UnlockANPin(); }},
        {"002C0000", "6A00", kResetRetryFailed, [&] { return ctrl.UnlockANPin(); }},
        {"00D20104", "6A82", kUpdateRecordFailed, [&] { return ctrl.ResetANPIN("123456"); }},
        {"00740000", "6610", kLabels6610, [&] { return ctrl.ClearCard(); }},
        {"00740000", "6602", 0, [&] { return ctrl.ClearCard(); }},
    };
    for (const auto& c : cases) {
        card.script(hexBytes(c.prefix), hexBytes(c.answer));
        EXPECT_EQ(c.call(), c.code) << c.prefix << " answered " << c.answer;
        // The static error text stays the same after every one of these failures; callers have to
        // go by the returned code.
        EXPECT_EQ(CICard::GetErrorMsg(), "SUCCESS");
    }
}

TEST_F(AtmCardFaults, KeptTextsSurviveAFailure)
{
    ASSERT_EQ(ctrl.ReadSN(), 0);
    // Only the record read fails here; the file selection before it still succeeds.
    card.script(hexBytes("00B20204"), hexBytes("6A83"));
    EXPECT_EQ(ctrl.ReadSN(), kReadRecordFailed);
    EXPECT_EQ(ctrl.GetSN(), "SN20261217");
}

TEST_F(AtmCardFaults, ReadRecordFollows6CxxWithTheCardsLength)
{
    // 6C05 tells the reader to ask again for exactly 5 bytes. The repeat begins with the same
    // prefix but gets the real record, so a scripted answer serves one command. Those 5 bytes are
    // 02, 0B and "SN2": the text ends where the data does, although the length byte announces 11.
    card.script(hexBytes("00B20204"), hexBytes("6C05"));
    card.clearLog();
    EXPECT_EQ(ctrl.ReadSN(), 0);
    EXPECT_EQ(ctrl.GetSN(), "SN2");
    EXPECT_EQ(hexLog(card.log()), (std::vector<std::string>{"00A40200021001", "00B2020400", "00B2020405"}));
}

TEST_F(AtmCardFaults, ALongRecordIsCutTo156Bytes)
{
    // The record has 302 bytes, two lead bytes and 300 letters, and the length byte says 255. The
    // text kept is shorter than both, 155 letters.
    Bytes record = {0x02, 0xFF};
    record.insert(record.end(), 300, 'S');
    card.script(hexBytes("00B20204"), [&] {
        Bytes answer = record;
        answer.push_back(0x90);
        answer.push_back(0x00);
        return answer;
    }());
    EXPECT_EQ(ctrl.ReadSN(), 0);
    EXPECT_EQ(ctrl.GetSN(), std::string(155, 'S'));
}

TEST_F(AtmCardFaults, ResetAnPinSendsTheResetBeforeCheckingTheNewPin)
{
    card.clearLog();
    // Five characters are too few, but this is found out only after the reset command has gone to
    // the card. The file selection and the record update that would follow are not sent.
    EXPECT_EQ(ctrl.ResetANPIN("12345"), kBadInput);
    EXPECT_EQ(hexLog(card.log()), (std::vector<std::string>{"002C00000200C7"}));
}

TEST_F(AtmCardFaults, TheAnPinOfCardType2IsPaddedWithSpaces)
{
    card.clearLog();
    EXPECT_EQ(ctrl.GetCardType(), 2);
    EXPECT_EQ(ctrl.VerifyANPin("A1b2C3d4"), 0);
    // The eight characters are followed by eight bytes of 20, where the card of type 1 gets FF.
    EXPECT_EQ(hexText(card.log().back()),
              "0020012810"
              "4131623243336434"
              "2020202020202020");
}

TEST_F(AtmCardFaults, ReconnectingOnTheSameReaderClearsTheCardsSecurityState)
{
    ASSERT_EQ(ctrl.VerifyPin("1234"), 0);
    ASSERT_EQ(ctrl.DisConnectCard(), 0);
    card.clearLog();
    EXPECT_EQ(ctrl.ConnectCard2(), 0);
    EXPECT_EQ(ctrl.GetCardType(), 2);
    // The reset leaves no application selected, so the first command after reconnecting has to be
    // a SELECT by name again.
    EXPECT_EQ(hexLog(card.log()).front().substr(0, 10), "00A4040008");
}

// A foreign card put in the reader in place of ours: reconnecting answers
// 8196 and lets it go, so a PIN check that follows never reaches it.
TEST_F(AtmCardFaults, AnUnknownCardAfterReconnectingReceivesNoPin)
{
    CardEmulator foreign(CardProfile::foreign());
    card.remove();
    foreign.insert(0);
    EXPECT_EQ(ctrl.ConnectCard2(), kUnknownCard);
    EXPECT_NE(ctrl.VerifyPin("1234"), 0);
    EXPECT_NE(ctrl.VerifyANPin("A1b2C3d4"), 0);
    // Neither a PIN command nor the file selection that goes ahead of it may show up in the
    // foreign card's log.
    EXPECT_TRUE(foreign.sent(hexBytes("0020")).empty());
    EXPECT_TRUE(foreign.sent(hexBytes("00A40200")).empty());
}

TEST_F(AtmCardFaults, VerifyPinAsksInTheWindowAndCancelSendsNothing)
{
    ui::ScriptedToolkit toolkit;
    ASSERT_EQ(ctrl.VerifyPin("1234"), 0);
    card.clearLog();
    // The script has to be in place before VerifyPin(""), because the empty PIN opens a modal
    // window and the call does not return until that is closed.
    toolkit.whenModal([](ui::ScriptedWindow& hands) {
        hands.type("pass_input", "9999");
        hands.click("cancelButton");
    });
    EXPECT_EQ(ctrl.VerifyPin(""), kCardUserCancelled);
    EXPECT_TRUE(card.log().empty());
    // The cancelled 9999 must not replace the PIN kept from the last successful check.
    EXPECT_EQ(ctrl.keptPin().view(), "1234");

    toolkit.whenModal([](ui::ScriptedWindow& hands) {
        hands.type("pass_input", "1234");
        hands.click("confirm");
    });
    EXPECT_EQ(ctrl.VerifyPin(""), 0);
    EXPECT_EQ(hexLog(card.log()), (std::vector<std::string>{"00A402000200C2",
                                                            "0020001008"
                                                            "1234FFFFFFFFFFFF"}));
}

TEST_F(AtmCardFaults, PresenceCheckSeesTheCardComeAndGo)
{
    CICard checker;
    ASSERT_EQ(checker.init(), 0);
    // The checker has its own context and sees the card even while the controller is connected to
    // it.
    EXPECT_EQ(checker.ZELA_ICCardInsertCheck(), 3);
    ASSERT_EQ(ctrl.DisConnectCard(), 0);
    card.remove();
    EXPECT_EQ(checker.ZELA_ICCardInsertCheck(), 2);
}

} // namespace

namespace {

// GENERATE TAC through the layer itself (the transaction flows build on it).
TEST(AtmGenerateTac, NeedsAFreshPinCheckAndMapsItsStatusWords)
{
    orvane::test::PcscDaemon daemon;
    CardEmulator card(CardProfile::financial(1, false));
    card.insert(0);
    CICard layer;
    ASSERT_EQ(layer.OpenCard(), 0);
    std::string tac;
    EXPECT_EQ(layer.GenerateTAC("", tac), kBadInput);
    // 250 characters are the longest text accepted, so 251 are refused, as is the empty text.
    // Neither reaches the card, whose log still holds just the one SELECT.
    EXPECT_EQ(layer.GenerateTAC(std::string(251, '1'), tac), kBadInput);
    EXPECT_TRUE(card.log().size() == 1u) << "only the application was selected";
    EXPECT_EQ(layer.GenerateTAC("20261217", tac), kVerifyCommandFailed); // 6982: no PIN checked

    // The layer does not select the PIN file by itself in VerifyPin; a direct caller does it
    // first, as the controller's own VerifyPin does.
    ASSERT_EQ(layer.SelectFile(0x00, 0xC2), 0);
    ASSERT_EQ(layer.VerifyPin("1234"), 0);
    EXPECT_EQ(layer.GenerateTAC(std::string(250, '7'), tac), 0);
    EXPECT_EQ(tac.size(), 16u);
    // FA is 250, the full text in one command. The 256 bytes checked next are five of header and
    // length, the 250 of text and one more after them.
    EXPECT_EQ(hexText(card.log().back()).substr(0, 10), "00E21080FA");
    EXPECT_EQ(card.log().back().size(), 256u);

    const struct {
        const char* answer;
        int code;
    } cases[] = {{"6602", kVerify6602}, {"6608", kVerify6608}, {"6620", kVerify6620}, {"6110", kVerifyCommandFailed}};
    // The answers are scripted, so these codes do not depend on the PIN check above. 6602, 6608
    // and 6620 have codes of their own, while 6110 falls back to the general one.
    for (const auto& c : cases) {
        card.script(hexBytes("00E2"), hexBytes(c.answer));
        EXPECT_EQ(layer.GenerateTAC("1", tac), c.code) << c.answer;
    }

    // The reconnection resets the card: its PIN check is gone.
    ASSERT_EQ(layer.OpenCard2(), 0);
    EXPECT_EQ(layer.GenerateTAC("20261217", tac), kVerifyCommandFailed);
}

TEST(AtmVerifyPin, OddDigitCountsCloseWithF)
{
    orvane::test::PcscDaemon daemon;
    CardProfile profile = CardProfile::financial(5);
    // Set before the emulator is built, since the card takes its PIN from the profile.
    profile.atmPin = "12345";
    CardEmulator card(profile);
    card.insert(0);
    CICard layer;
    ASSERT_EQ(layer.OpenCard(), 0);
    EXPECT_EQ(layer.cardType(), 5);
    EXPECT_EQ(layer.VerifyPin("12345"), 0);
    // Five digits fill two and a half bytes, 12 34 5, so an F completes the third and five FF
    // bring the block to 8 bytes.
    EXPECT_EQ(hexText(card.log().back()),
              "0020001008"
              "12345F"
              "FFFFFFFFFF");
    // A character that is not a digit cannot be packed, so this PIN is refused as bad input.
    EXPECT_EQ(layer.VerifyPin("12a45"), kBadInput);
    EXPECT_EQ(layer.VerifyPin("1234"), kVerifyCommandFailed); // 63C2 from the card
}

} // namespace
