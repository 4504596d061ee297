// The chip financial card back-end with the real framework, on the card
// emulator behind a private pcscd: the agent's challenge guards every
// working operation, answers computed with openssl.
#include <gtest/gtest.h>

#include <functional>

#include <support/card_emulator.h>
#include <support/pcsc_sandbox.h>
#include <ui/ScriptedToolkit.h>

#include "AtmDigest.h"
#include "LibObjectATM.h"

namespace {

using orvane::test::CardEmulator;
using orvane::test::CardProfile;
using orvane::test::PcscDaemon;

// Both sides of the challenge use this text: the back-end is built with it and pass() computes the
// response from it, so the two must stay equal.
const std::string kPageText = "page-peer-text-for-the-card-tests";
const std::string kDateTime = "20261217093015";

// Members are built in declaration order and destroyed in reverse, so the daemon is there before
// the card and outlives both the card and the back-end.
class LibObjectATMOnACard : public ::testing::Test {
protected:
    void SetUp() override
    {
        card.insert(0);
        // Clearing after the insertion leaves only what a test itself causes, so an empty log
        // means that no operation reached the card.
        card.clearLog();
    }
    // The response is a digest over the shared text and the challenge number plus one; the digest
    // of the number itself is not what is sent.
    void pass()
    {
        ASSERT_EQ(atm.GetServerAuth(), 0);
        const std::uint32_t n = orvane::test::numberOfServerCode(atm.challengeAnswer());
        ASSERT_EQ(atm.VerifyServerResponse(orvane::test::opensslChallengeDigest(kPageText, n + 1)), 0);
    }

    PcscDaemon daemon;
    CardEmulator card{CardProfile::financial(1)};
    LibObjectATM atm{kPageText};
};

struct Operation {
    const char* name;
    std::function<int(LibObjectATM&)> call;
};

// The order matters: the expected codes are matched by position, the card is connected first and
// disconnected last, and VerifyPin comes before the flows that use its PIN.
const std::vector<Operation>& operations()
{
    static const std::vector<Operation> all = {
        {"ConnectCard", [](LibObjectATM& a) { return a.ConnectCard(); }},
        {"GetCardType", [](LibObjectATM& a) { return a.GetCardType(); }},
        {"ReadSN", [](LibObjectATM& a) { return a.ReadSN(); }},
        {"Read1001", [](LibObjectATM& a) { return a.Read1001(); }},
        {"ReadCardNo", [](LibObjectATM& a) { return a.ReadCardNo(); }},
        {"GenRandom", [](LibObjectATM& a) { return a.GenRandom(); }},
        {"VerifyANPin", [](LibObjectATM& a) { return a.VerifyANPin("A1b2C3d4"); }},
        {"TermAuth", [](LibObjectATM& a) { return a.TermAuth("B0", "AAAAAAAAAAA="); }},
        {"ResetANPIN", [](LibObjectATM& a) { return a.ResetANPIN(""); }},
        {"UnlockANPin", [](LibObjectATM& a) { return a.UnlockANPin(); }},
        {"ClearCard", [](LibObjectATM& a) { return a.ClearCard(); }},
        {"VerifyPin", [](LibObjectATM& a) { return a.VerifyPin("1234"); }},
        {"TWNCH1", [](LibObjectATM& a) { return a.TWNCH1("A123456789", kDateTime); }},
        {"GenerateTAC", [](LibObjectATM& a) { return a.GenerateTAC("0123456789"); }},
        {"TWNCH2", [](LibObjectATM& a) { return a.TWNCH2("A12345678", kDateTime); }},
        {"TWNCH3", [](LibObjectATM& a) { return a.TWNCH3("1", kDateTime, "1", "2"); }},
        {"FISC1", [](LibObjectATM& a) { return a.FISC1("1", kDateTime, "0912345678", "A123456789"); }},
        {"doKiln1", [](LibObjectATM& a) { return a.doKiln1("", kDateTime); }},
        {"DisConnectCard", [](LibObjectATM& a) { return a.DisConnectCard(); }},
    };
    return all;
}

TEST_F(LibObjectATMOnACard, EveryWorkingOperationWaitsForTheChallenge)
{
    EXPECT_EQ(atm.GetAtmDllVersion(), "1.0.0.0");
    EXPECT_EQ(atm.GetRand(), "");
    for (const Operation& operation : operations()) {
        // A refusal by the gate shows both in the return value and in GetErrorCode, unlike the
        // card codes in the next test.
        EXPECT_EQ(operation.call(atm), 3001) << operation.name;
        EXPECT_EQ(atm.GetErrorCode(), 3001) << operation.name;
    }
    ASSERT_EQ(atm.GetServerAuth(), 0);
    // A wrong response moves the refusal from 3001, nothing answered yet, to 3003, and later
    // operations repeat 3003.
    EXPECT_EQ(atm.VerifyServerResponse("0"), 3003);
    EXPECT_EQ(atm.ConnectCard(), 3003);
    EXPECT_TRUE(card.log().empty());
}

TEST_F(LibObjectATMOnACard, EveryOperationAnswersTheWrappersCode)
{
    pass();
    // The codes of the framework on this card: refused inputs, and the PIN
    // kept by VerifyPin, emptied by TWNCH1, missing in the later flows.
    const std::vector<int> expected = {0, 1, 0, 0, 0, 0, 0, 8218, 8216, 0, 0, 0, 0, 0, 8203, 8203, 8203, 5001, 0};
    ui::ScriptedToolkit toolkit;
    // Pairs each operation with the code at its index, so TermAuth at 7 expects 8218 and
    // ResetANPIN at 8 expects 8216. An operation added without a code makes at() throw.
    for (std::size_t i = 0; i < operations().size(); ++i) {
        const Operation& operation = operations()[i];
        EXPECT_EQ(operation.call(atm), expected.at(i)) << operation.name;
        EXPECT_EQ(atm.GetErrorCode(), 0) << operation.name;
    }
    EXPECT_FALSE(card.log().empty());
    // Operations return only a code; what they read is kept in the object for these getters, and
    // is still there after DisConnectCard.
    EXPECT_EQ(atm.GetSN(), "SN20261217");
    EXPECT_EQ(atm.GetRand().size(), 12u);
    EXPECT_EQ(atm.GetTAC().size(), 16u);

    // A new challenge closes the gate again.
    ASSERT_EQ(atm.GetServerAuth(), 0);
    // The operations above filled the log, so it is emptied before checking that the refused call
    // adds nothing.
    card.clearLog();
    EXPECT_EQ(atm.ConnectCard(), 3001);
    EXPECT_TRUE(card.log().empty());
}

TEST_F(LibObjectATMOnACard, EmptyPinAsksInTheFrameworksWindow)
{
    pass();
    ASSERT_EQ(atm.ConnectCard(), 0);
    ui::ScriptedToolkit toolkit;
    // The script is set before VerifyPin because the window opens inside that call. It enters
    // "9999", not the "1234" that the previous test's VerifyPin accepts.
    toolkit.whenModal([](ui::ScriptedWindow& hands) {
        hands.type("pass_input", "9999");
        hands.click("confirm");
    });
    EXPECT_EQ(atm.VerifyPin(""), 8203);
    EXPECT_EQ(atm.GetErrorCode(), 0) << "card failures leave errorCode alone";
}

} // namespace
