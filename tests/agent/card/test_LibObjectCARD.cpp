// The bank card back-end on the real libZELACARD (found in the agent's
// folder), on a library that lacks one name, and without any library.
#include <gtest/gtest.h>

#include <fstream>

#include <support/card_emulator.h>
#include <support/pcsc_sandbox.h>

#include "orvane/ProgramFolder.h"
#include "LibObjectCARD.h"

namespace {

using orvane::test::CardEmulator;
using orvane::test::CardProfile;
using orvane::test::PcscDaemon;

// Whether the process has the file mapped, by its absolute path.
bool mapped(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
            return true;
    return false;
}

TEST(LibObjectCARD, WithoutTheLibraryEveryOperationAnswers8001)
{
    LibObjectCARD card("/nonexistent/libZELACARD.so");
    EXPECT_EQ(card.ConnectFirstCard(), codes::kLibraryMissing);
    EXPECT_EQ(card.ReadSN(), 8001);
    EXPECT_EQ(card.VerifyPin("1234"), 8001);
    EXPECT_EQ(card.GetVersion(), "");
    EXPECT_EQ(card.GetSN(), "");
}

TEST(LibObjectCARD, AMissingNameFailsOnlyItsOperation)
{
    LibObjectCARD card(PARTIAL_ZELACARD);
    EXPECT_EQ(card.GenRandom(), 8001);
    EXPECT_EQ(card.GetRand(), "");
    struct Case {
        const char* name;
        int result;
    };
    const Case cases[] = {
        {"ConnectCard", card.ConnectCard("r")}, {"DisConnectCard", card.DisConnectCard()},
        {"VerifyPin", card.VerifyPin("p")},     {"ChangePin", card.ChangePin("a", "b")},
        {"TermAuth", card.TermAuth("C3", "x")}, {"UnlockANPin", card.UnlockANPin()},
        {"ResetANPIN", card.ResetANPIN("n")},   {"ConnectFirstCard", card.ConnectFirstCard()},
        {"GetCardType", card.GetCardType()},    {"GetReaderList", card.GetReaderList()},
    };
    const int expected[] = {101, 102, 103, 104, 106, 107, 108, 114, 115, 111};
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].result, expected[i]) << cases[i].name;
    EXPECT_EQ(card.GetVersion(), "9.9.9.9");
    // A 40-character serial fills the buffer without a zero byte.
    EXPECT_EQ(card.ReadSN(), 0);
    EXPECT_EQ(card.GetSN(), std::string(40, 'S'));
}

class LibObjectCARDOnACard : public ::testing::Test {
protected:
    PcscDaemon daemon;
};

TEST_F(LibObjectCARDOnACard, TheLibraryBesideTheAgentReachesTheCard)
{
    LibObjectCARD card;
    EXPECT_TRUE(mapped(orvane::libraryFolder() + "/libZELACARD.so"));
    EXPECT_EQ(card.GetVersion(), "2.0.0.1");
    EXPECT_EQ(card.ConnectFirstCard(), 8194) << "no card in the reader";
    EXPECT_EQ(card.ReadSN(), 8204) << "no card to select the file on";
    EXPECT_EQ(card.GetSN(), "");

    CardEmulator emulator(orvane::test::withSerial(std::string(50, 'L')));
    emulator.insert(0);
    ASSERT_EQ(card.ConnectFirstCard(), 0);
    EXPECT_EQ(card.GetCardType(), 1);
    EXPECT_EQ(card.ReadSN(), 0);
    EXPECT_EQ(card.GetSN(), std::string(40, 'L'));
    EXPECT_EQ(card.GenRandom(), 0);
    const std::string randomText = card.GetRand();
    EXPECT_TRUE(randomText.size() == 12 && randomText.back() == '=' &&
                randomText.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") == 11)
        << randomText;
    EXPECT_EQ(card.VerifyPin("A1b2C3d4"), 0);
    EXPECT_EQ(card.VerifyPin("wrong-pin"), 8203);
    EXPECT_EQ(card.GetReaderList(), 0);
    EXPECT_EQ(card.DisConnectCard(), 0);
}

} // namespace
