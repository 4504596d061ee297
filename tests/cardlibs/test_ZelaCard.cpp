// libZELACARD through dlopen by absolute path, as a caller binds it, on the
// sandboxed pcscd with the card emulator.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>

#include <support/card_emulator.h>
#include <support/pcsc_sandbox.h>
#include <support/process.h>

#include <orvane/PcscCard.h>
#include <orvane/PcscContext.h>

namespace {

using orvane::test::Bytes;
using orvane::test::CardEmulator;
using orvane::test::CardProfile;
using orvane::test::hexBytes;
using orvane::test::hexText;
using orvane::test::PcscDaemon;
using orvane::test::virtualReaderName;
using orvane::test::withSerial;

// Members initialise in declaration order and every pointer below calls bind, which passes handle
// to dlsym, so handle must stay declared ahead of them.
struct ZelaCard {
    ZelaCard() : handle(dlopen(ZELACARD_LIBRARY, RTLD_NOW | RTLD_LOCAL))
    {
        if (!handle)
            throw std::runtime_error(dlerror());
    }
    ~ZelaCard() { dlclose(handle); }
    // F is a plain function type such as int(char*), so the result is a pointer of type F*. A name
    // the library does not export throws with that name, so the gap shows while the struct is
    // built and not as a call through a null pointer.
    template <class F>
    F* bind(const char* name) const
    {
        if (void* symbol = dlsym(handle, name))
            return reinterpret_cast<F*>(symbol);
        throw std::runtime_error(std::string("no ") + name);
    }
    void* handle;
    char* (*GetVersion)(char*) = bind<char*(char*)>("qvdGetVersion");
    int (*ConnectCard)(const char*) = bind<int(const char*)>("qvdConnectCard");
    int (*DisConnectCard)() = bind<int()>("qvdDisConnectCard");
    int (*VerifyANPin)(const char*) = bind<int(const char*)>("qvdVerifyANPin");
    int (*ChangeANPin)(const char*, const char*) = bind<int(const char*, const char*)>("qvdChangeANPin");
    int (*GenRandom)(char*) = bind<int(char*)>("qvdGenRandom");
    int (*TermAuth)(const char*, const char*) = bind<int(const char*, const char*)>("qvdTermAuth");
    int (*UnlockANPin)() = bind<int()>("qvdUnlockANPin");
    int (*ResetANPin)(const char*) = bind<int(const char*)>("qvdResetANPin");
    int (*ReadSN)(char*) = bind<int(char*)>("qvdReadSN");
    int (*ClearCard)() = bind<int()>("qvdClearCard");
    int (*GetReaderList)(char*) = bind<int(char*)>("qvdGetReaderList");
    int (*RemoveCert)(const char*) = bind<int(const char*)>("qvdRemoveCert");
    int (*CountCardConnected)() = bind<int()>("qvdCountCardConnected");
    int (*ConnectFirstCard)() = bind<int()>("qvdConnectFirstCard");
    int (*GetCardType)() = bind<int()>("qvdGetCardType");
};

// Whether a program of its own could take the reader's card exclusively
// (so that nothing else holds it).
bool anotherProgramTakesTheCard(const std::string& reader)
{
    // The context is declared before the card, so the card is destroyed first. A false answer can
    // also mean that no context could be established, not only that someone holds the card.
    orvane::PcscContext context;
    if (context.establish(SCARD_SCOPE_SYSTEM) != SCARD_S_SUCCESS)
        return false;
    orvane::PcscCard card;
    // An exclusive connect is refused while any other connection to the card is open, which turns
    // a connection the library left behind into a visible failure.
    return card.connect(context, reader.c_str(), SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T1) == SCARD_S_SUCCESS;
}

TEST(ZelaCardExports, ExactlyTheSixteenQvdNames)
{
    // Comparing whole sets catches a lost name as well as an extra symbol that became visible by
    // accident.
    std::istringstream lines(orvane::test::runChecked({"nm", "-D", "--defined-only", ZELACARD_LIBRARY}));
    std::set<std::string> names;
    for (std::string line; std::getline(lines, line);)
        names.insert(line.substr(line.find_last_of(' ') + 1));
    EXPECT_EQ(names,
              (std::set<std::string>{"qvdGetVersion", "qvdConnectCard", "qvdDisConnectCard", "qvdVerifyANPin",
                                     "qvdChangeANPin", "qvdGenRandom", "qvdTermAuth", "qvdUnlockANPin", "qvdResetANPin",
                                     "qvdReadSN", "qvdClearCard", "qvdGetReaderList", "qvdRemoveCert",
                                     "qvdCountCardConnected", "qvdConnectFirstCard", "qvdGetCardType"}));
}

TEST(ZelaCardReaders, NoReaderAtAll)
{
    PcscDaemon daemon(PcscDaemon::Readers::None);
    ZelaCard lib;
    char version[8];
    EXPECT_EQ(lib.GetVersion(version), version);
    EXPECT_STREQ(version, "2.0.0.1");
    EXPECT_EQ(lib.GetCardType(), 0);
    EXPECT_EQ(lib.ConnectFirstCard(), 8194);
    char list[480];
    // The filler proves that the call itself wrote the empty string; an untouched buffer would
    // still hold 'x'.
    std::memset(list, 'x', sizeof list);
    EXPECT_EQ(lib.GetReaderList(list), 0);
    EXPECT_STREQ(list, "");
    EXPECT_EQ(lib.ConnectCard(nullptr), 8194);
    EXPECT_EQ(lib.GetReaderList(nullptr), 8216);
}

TEST(ZelaCardReaders, ListsAndCountsWithoutKeepingACard)
{
    PcscDaemon daemon;
    CardEmulator card(CardProfile::financial(7));
    // The card sits in the second reader on purpose: counting has to look beyond the first one,
    // while ConnectFirstCard below does not move on to it.
    card.insert(1);
    ZelaCard lib;
    char list[480];
    ASSERT_EQ(lib.GetReaderList(list), 0);
    // Each name is closed by a newline, the last one included.
    EXPECT_EQ(std::string(list), virtualReaderName(0) + "\n" + virtualReaderName(1) + "\n");
    EXPECT_EQ(lib.CountCardConnected(), 1);
    // No connection is left: another program takes the card exclusively.
    EXPECT_TRUE(anotherProgramTakesTheCard(virtualReaderName(1)));
    EXPECT_EQ(lib.ConnectFirstCard(), 8194); // the first reader is empty
}

// A card that selects none of our applications gets no PIN, and is let go
// at once: after 8196 every PIN call answers "not connected".
TEST(ZelaCardReaders, AnUnknownCardReceivesNoPin)
{
    PcscDaemon daemon;
    CardEmulator foreign(CardProfile::foreign());
    foreign.insert(0);
    ZelaCard lib;
    EXPECT_EQ(lib.ConnectFirstCard(), 8196);
    // The type is -1 after a card was refused, unlike the 0 given above when no card was ever
    // reached.
    EXPECT_EQ(lib.GetCardType(), -1);
    // Connecting has already sent commands to the card. Dropping them here lets the empty log
    // below speak for the PIN and serial calls alone.
    foreign.clearLog();
    EXPECT_EQ(lib.VerifyANPin("A1b2C3d4"), 8194);
    EXPECT_EQ(lib.ChangeANPin("A1b2C3d4", "135790"), 8194);
    EXPECT_EQ(lib.ResetANPin("135790"), 8194);
    EXPECT_EQ(lib.UnlockANPin(), 8194);
    char serial[40];
    EXPECT_NE(lib.ReadSN(serial), 0);
    EXPECT_TRUE(foreign.log().empty());
    EXPECT_TRUE(anotherProgramTakesTheCard(virtualReaderName(0)));
    // Disconnecting succeeds even though the refused card was already let go.
    EXPECT_EQ(lib.DisConnectCard(), 0);
}

// Builds a certificate object whose holder name starts at offset 74. The copy is unchecked, so cn
// may have at most 140 - 74 = 66 bytes; a shorter one is followed by zeros.
Bytes certificateInfo(const std::string& cn)
{
    Bytes info(140, 0x00);
    std::memcpy(info.data() + 74, cn.data(), cn.size());
    return info;
}

// Filling all 36 bytes with n makes entries with different n distinct, so an entry can serve as
// the key of its record in labelRecords.
Bytes labelEntry(unsigned char n)
{
    return Bytes(36, n);
}

// Bytes 39 and 40 hold the id of the object the label points at. They have the same form as the
// certificateObjects keys, so labelRecord(3) refers to the object 80 03.
Bytes labelRecord(unsigned char object)
{
    Bytes record(60, 0x00);
    record[39] = 0x80;
    record[40] = object;
    return record;
}

// The daemon is declared first and so outlives both the library and the emulated card. TearDown
// disconnects while all three still exist.
class ZelaCardOnACard : public ::testing::Test {
protected:
    // The profile must be complete before this call, since the emulator is created from it.
    // Clearing the log at the end leaves the tests only the commands they cause themselves. A
    // failed ASSERT here leaves this helper only; the test body goes on.
    void open(CardProfile profile)
    {
        card = std::make_unique<CardEmulator>(profile);
        card->insert(0);
        ASSERT_EQ(lib.ConnectCard(virtualReaderName(0).c_str()), 0);
        card->clearLog();
    }
    void TearDown() override { lib.DisConnectCard(); }

    PcscDaemon daemon;
    ZelaCard lib;
    std::unique_ptr<CardEmulator> card;
};

TEST_F(ZelaCardOnACard, SerialAndRandomFillTheCallersBuffers)
{
    open(withSerial("SN0123456789"));
    char serial[40];
    std::memset(serial, 'x', sizeof serial);
    ASSERT_EQ(lib.ReadSN(serial), 0);
    EXPECT_EQ(std::string(serial, 12), "SN0123456789");
    // The 12 characters are followed by 28 zeros, so the whole 40-byte buffer is written and none
    // of the 'x' filler survives.
    EXPECT_EQ(std::string(serial + 12, 28), std::string(28, '\0'));
    char random[80];
    std::memset(random, 'x', sizeof random);
    ASSERT_EQ(lib.GenRandom(random), 0);
    // Eight random bytes make 12 Base64 characters: two full groups of three bytes, and a third
    // group of two bytes closed by one '='. The other 68 of the 80 bytes are zeroed.
    EXPECT_EQ(std::strlen(random), 12u);
    EXPECT_EQ(random[11], '=');
    EXPECT_EQ(std::string(random + 12, 68), std::string(68, '\0'));
    EXPECT_EQ(lib.ReadSN(nullptr), 8216);

    lib.DisConnectCard();
    // The old emulator has to go before open makes the next one; the assignment in open would
    // otherwise build the second while the first still exists.
    card.reset();
    open(withSerial(std::string(50, 'L')));
    ASSERT_EQ(lib.ReadSN(serial), 0);
    // A serial of 50 characters is cut to the 40 of the buffer, which leaves no room for a NUL.
    // The length is therefore given explicitly.
    EXPECT_EQ(std::string(serial, 40), std::string(40, 'L'));
}

TEST_F(ZelaCardOnACard, InputsAreCheckedBeforeAnythingIsSent)
{
    open(CardProfile::financial(8));
    EXPECT_EQ(lib.GetCardType(), 8);
    EXPECT_EQ(lib.VerifyANPin("12345678901234567"), 8216);
    EXPECT_EQ(lib.ResetANPin(nullptr), 8216);
    // The old PIN is acceptable here, so the refusal comes from the 17 characters of the new one.
    EXPECT_EQ(lib.ChangeANPin("A1b2C3d4", "12345678901234567"), 8216);
    EXPECT_EQ(lib.TermAuth("B0", "AAAAAAAAAAA="), 8218);
    // Without its '=' the text has eleven characters, which is no whole number of Base64 groups.
    EXPECT_EQ(lib.TermAuth("C3", "AAAAAAAAAAA"), 8216);
    EXPECT_EQ(lib.RemoveCert(std::string(64, 'n').c_str()), 8216);
    EXPECT_EQ(lib.RemoveCert(nullptr), 8216);
    // This holds only if every refusal above happened before a command went out.
    EXPECT_TRUE(card->log().empty());
    // The third character of "C3x" does not matter: the command is sent as for "C3". Its length
    // byte 08 matches the eight bytes that the twelve Base64 characters decode to.
    lib.TermAuth("C3x", "AAAAAAAAAAA=");
    EXPECT_EQ(hexText(card->log().back()).substr(0, 10), "0082001808");
}

TEST_F(ZelaCardOnACard, ChangeAndResetTheAnPin)
{
    open(CardProfile::financial(1));
    EXPECT_EQ(lib.ChangeANPin("wrong", "135790"), 8203);
    EXPECT_EQ(lib.ChangeANPin("A1b2C3d4", "135790"), 0);
    EXPECT_EQ(card->profile().anPin, "135790");
    EXPECT_EQ(lib.ResetANPin("864200"), 0);
    EXPECT_EQ(card->profile().anPin, "864200");
    // at(0) throws when no such command was sent, so a missing one fails the test. The two data
    // bytes 00C7 are the same ones UnlockANPin sends below.
    EXPECT_EQ(hexText(card->sent(hexBytes("002C")).at(0)), "002C00000200C7");
}

TEST_F(ZelaCardOnACard, UnlockAnPinResetsTheAnPinFilesCounter)
{
    open(CardProfile::financial(1));
    const struct {
        const char* answer;
        int code;
    } cases[] = {{"", 0}, {"6610", 8212}, {"6A82", 8211}};
    for (const auto& c : cases) {
        card->clearLog();
        // An empty answer means that nothing is scripted and the emulator replies by itself. The
        // other two are status words to be mapped to library codes.
        if (*c.answer)
            card->script(hexBytes("002C"), hexBytes(c.answer));
        EXPECT_EQ(lib.UnlockANPin(), c.code) << c.answer;
        ASSERT_EQ(card->log().size(), 1u);
        EXPECT_EQ(hexText(card->log()[0]), "002C00000200C7");
    }
}

TEST_F(ZelaCardOnACard, ClearCardWorksOnTheSelectedFile)
{
    CardProfile profile = CardProfile::financial(1);
    profile.labels = {labelEntry(1)};
    open(profile);
    EXPECT_EQ(lib.ClearCard(), 0);
    // No select of this form goes out, so the call relies on the file that connecting left
    // selected.
    EXPECT_TRUE(card->sent(hexBytes("00A40200")).empty());
    EXPECT_TRUE(card->profile().labels.empty());
}

TEST_F(ZelaCardOnACard, RemoveCertDeletesOnlyTheObjectsLabels)
{
    CardProfile profile = CardProfile::financial(1);
    for (unsigned char i = 1; i <= 6; ++i)
        profile.certificateObjects[Bytes{0x80, i}] = certificateInfo("Holder " + std::to_string(i));
    // Eight labels, listed over two answers: 2, 5 and 8 point at object 3.
    for (unsigned char n = 1; n <= 8; ++n) {
        profile.labels.push_back(labelEntry(n));
        // n % 3 == 2 holds for 2, 5 and 8; the other five labels point at object 4 and must
        // survive.
        profile.labelRecords[labelEntry(n)] = labelRecord(n % 3 == 2 ? 3 : 4);
    }
    open(profile);
    EXPECT_EQ(lib.RemoveCert("Nobody"), 8448);
    // Six selects for six objects: the search reads every certificate before it answers that the
    // name is unknown.
    EXPECT_EQ(card->sent(hexBytes("00A4020002")).size(), 6u);
    card->clearLog();

    EXPECT_EQ(lib.RemoveCert("Holder 3"), 0);
    EXPECT_EQ(card->profile().labels.size(), 5u);
    EXPECT_EQ(card->sent(hexBytes("0074010000")).size(), 1u);
    std::vector<std::string> moves;
    for (const Bytes& command : card->sent(hexBytes("0072")))
        moves.push_back(hexText(command));
    // There is one move per matching label, and each command ends in 8003, the id of the object
    // that holds "Holder 3".
    EXPECT_EQ(moves, std::vector<std::string>(3, "007200000480088003"));
}

TEST_F(ZelaCardOnACard, TooManyLabelsAreRefusedBeforeAnyDeletion)
{
    CardProfile profile = CardProfile::financial(1);
    profile.certificateObjects[Bytes{0x80, 0x01}] = certificateInfo("Holder");
    for (unsigned char n = 1; n <= 30; ++n) {
        profile.labels.push_back(labelEntry(n));
        profile.labelRecords[labelEntry(n)] = labelRecord(1);
    }
    open(profile);
    // All 30 labels match, so deleting as they were found would have shortened the list. The eight
    // labels of the test above were still accepted.
    EXPECT_EQ(lib.RemoveCert("Holder"), 8214);
    EXPECT_EQ(card->profile().labels.size(), 30u);
}

TEST_F(ZelaCardOnACard, AFailedMoveIsReportedButTheWalkGoesOn)
{
    CardProfile profile = CardProfile::financial(1);
    profile.certificateObjects[Bytes{0x80, 0x01}] = certificateInfo("Holder");
    for (unsigned char n = 1; n <= 3; ++n) {
        profile.labels.push_back(labelEntry(n));
        profile.labelRecords[labelEntry(n)] = labelRecord(1);
    }
    open(profile);
    card->script(hexBytes("0072"), hexBytes("6A82"));
    // The status word 6A82 becomes 8202 here but 8211 in UnlockANPin: the code depends on the call
    // as well as on the card's answer.
    EXPECT_EQ(lib.RemoveCert("Holder"), 8202);
    EXPECT_TRUE(card->profile().labels.empty());
}

} // namespace
