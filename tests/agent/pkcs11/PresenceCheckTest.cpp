// The presence check of the token back-end in the test process: the real
// token library over SoftHSM2 behind the forwarding module (which pulls the
// token out and puts it back on the test's word), the stand-in USB key
// library with a simulated key, the countdowns on the scripted toolkit and a
// poll clock moved by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <ui/ScriptedToolkit.h>

#include "InProcessBackEnd.h"
#include "LibObjectPKCS11.h"
#include "SimulatedIdemKey.h"
#include "TokenTestSupport.h"
#include "support/shim_control.h"
#include "support/softhsm.h"
#include "ui/token/ManualPollClock.h"

namespace {

using orvane::test::ShimControl;
using orvane::test::SoftHsm;
using std::chrono::seconds;

const std::string kText = "5D4C3B2A-1908-F7E6-D5C4";
const std::string kTitle = "澄川金庫「網路銀行交易重新插拔卡」安全提示(Secuity Warning)";

std::string touchText(int n)
{
    const std::string s = std::to_string(n);
    return "為維護交易安全，請於 " + s +
           " 秒內輕觸您的載具金屬接觸面，謝謝！\nFor security reasons, please insert the smart card in " + s +
           " seconds";
}
std::string insertText(int n)
{
    const std::string s = std::to_string(n);
    return "為維護交易安全，請於" + s +
           "秒內將您的載具插入，謝謝！\nFor security reasons, please insert the smart card in " + s + " seconds";
}
std::string pullOutText(int n)
{
    const std::string s = std::to_string(n);
    return "為維護交易安全，請於" + s +
           "秒內將您的載具拔出，謝謝！\nFor security reasons, please pull out the smart card in " + s + " seconds";
}
std::string insertAgainText(int n)
{
    const std::string s = std::to_string(n);
    return "為維護交易安全，請於" + s +
           "秒內將您的載具重新插入，謝謝！\nFor security reasons, please insert the smart card in " + s + " seconds";
}

void authenticate(LibObjectPKCS11& pkcs11)
{
    orvane::test::passChallenge(pkcs11, kText);
}

class PresenceCheckTest : public orvane::test::InProcessBackEndTest {
protected:
    PresenceCheckTest() : InProcessBackEndTest("presence", kText) {}

    void SetUp() override
    {
        writeSettings();
        std::ofstream(settings + "/pkcs11-modules") << ShimControl::module() << "\n";
        hsm.initToken("Orvane Card");
        ASSERT_NO_FATAL_FAILURE(loadBackEnd());
    }

    int check(int secondsGiven) { return pkcs11->ICCardInsertCheck(secondsGiven, clock); }

    // Waits until the poller of the box just shown sleeps.
    void boxShown() { clock.waitForSleep(++sleeps); }
    // A second passes, the poller asks once and sleeps again.
    void round()
    {
        clock.round();
        ++sleeps;
    }
    // A second passes and the poller asks; its answer may end the box.
    void nextSecond() { clock.advance(seconds(1)); }
    // The display timer fires once: the text the box shows then.
    std::string shownAfterASecond(ui::ScriptedWindow& hands)
    {
        toolkit.advance(seconds(1));
        return hands.text("message");
    }

    ShimControl shim{SoftHsm::kModulePath};
    orvane::test::SimulatedIdemKey idemKey;
    ui::ScriptedToolkit toolkit;
    ManualPollClock clock;
    int sleeps = 0;
};

// Refused like every working operation: no window, no key asked, and the
// gate stays closed.
TEST_F(PresenceCheckTest, BeforePeerAuthenticationTheCheckAnswers3001)
{
    idemKey.plugIn({"IdemKey-A"});
    idemKey.touch("0");
    EXPECT_EQ(check(30), 3001);
    EXPECT_EQ(pkcs11->GetErrorMsg(), "Not yet authenticate");
    EXPECT_TRUE(idemKey.calls().empty());
    EXPECT_EQ(pkcs11->Login("1234", ""), 3001);
}

// A plugged-in key takes the touch window, the card present is ignored;
// the key's connection is closed after the window, whichever way it ended.
TEST_F(PresenceCheckTest, KeyTouchWindow)
{
    authenticate(*pkcs11);
    idemKey.plugIn({"IdemKey-A", "IdemKey-B"});
    struct Case {
        const char* what;
        const char* touch;
        int secondsGiven;
        std::function<void(ui::ScriptedWindow&)> user;
        int code;
        const char* message;
        std::size_t touchQueries;
    };
    const Case cases[] = {
        {"touched in time", "0", 30, [this](ui::ScriptedWindow&) { nextSecond(); }, 0, "Success", 1},
        {"never touched", "never", 3,
         [this](ui::ScriptedWindow& hands) {
             round();
             EXPECT_EQ(shownAfterASecond(hands), touchText(2));
             round();
             nextSecond();
         },
         3202, "Check Smart card token time-out", 3},
        {"cancelled", "never", 30, [](ui::ScriptedWindow& hands) { hands.click("cancelButton"); }, 5070,
         "User canceled!", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        idemKey.touch(c.touch);
        const std::size_t before = idemKey.calls().size();
        toolkit.whenModal([&](ui::ScriptedWindow& hands) {
            boxShown();
            EXPECT_EQ(hands.title(), kTitle);
            EXPECT_EQ(hands.text("message"), touchText(c.secondsGiven));
            c.user(hands);
        });
        EXPECT_EQ(check(c.secondsGiven), c.code);
        EXPECT_EQ(pkcs11->GetErrorMsg(), c.message);
        EXPECT_EQ(toolkit.scriptsLeft(), 0u);

        const std::vector<std::string> all = idemKey.calls();
        const std::vector<std::string> calls(all.begin() + static_cast<long>(before), all.end());
        ASSERT_EQ(calls.size(), c.touchQueries + 2);
        ASSERT_EQ(calls.front().rfind("ConnectDev IdemKey-A 0 ", 0), 0u) << calls.front();
        const std::string handle = calls.front().substr(calls.front().rfind(' ') + 1);
        for (std::size_t i = 1; i + 1 < calls.size(); ++i)
            EXPECT_EQ(calls[i].rfind("CheckUserTouch " + handle + " ", 0), 0u) << calls[i];
        EXPECT_EQ(calls.back(), "DisconnectDev " + handle + " 0");
    }
}

TEST_F(PresenceCheckTest, PullingTheCardOutAndPuttingItBackAnswersZero)
{
    authenticate(*pkcs11);
    toolkit.whenModal([this](ui::ScriptedWindow& hands) {
        boxShown();
        EXPECT_EQ(hands.title(), kTitle);
        EXPECT_EQ(hands.text("message"), pullOutText(30));
        round(); // the card is still in
        EXPECT_EQ(shownAfterASecond(hands), pullOutText(29));
        shim.tokenAbsent();
        nextSecond();
    });
    // The insert-again window counts anew from the full time.
    toolkit.whenModal([this](ui::ScriptedWindow& hands) {
        boxShown();
        EXPECT_EQ(hands.text("message"), insertAgainText(30));
        round(); // not back yet
        EXPECT_EQ(shownAfterASecond(hands), insertAgainText(29));
        shim.clear();
        nextSecond();
    });
    EXPECT_EQ(check(30), 0);
    EXPECT_EQ(pkcs11->GetErrorMsg(), "Success");
    EXPECT_EQ(toolkit.scriptsLeft(), 0u);
    // The card put back is the current token.
    EXPECT_EQ(pkcs11->GetCardStatus(), 0);
}

// 0 seconds: both windows show 600 and never count down.
TEST_F(PresenceCheckTest, ZeroSecondsWaitsWithoutEndShowing600)
{
    authenticate(*pkcs11);
    toolkit.whenModal([this](ui::ScriptedWindow& hands) {
        boxShown();
        EXPECT_EQ(hands.text("message"), pullOutText(600));
        for (int i = 0; i < 3; ++i) {
            round();
            EXPECT_EQ(shownAfterASecond(hands), pullOutText(600));
        }
        shim.tokenAbsent();
        nextSecond();
    });
    toolkit.whenModal([this](ui::ScriptedWindow& hands) {
        boxShown();
        round();
        EXPECT_EQ(shownAfterASecond(hands), insertAgainText(600));
        shim.clear();
        nextSecond();
    });
    EXPECT_EQ(check(0), 0);
    EXPECT_EQ(toolkit.scriptsLeft(), 0u);
}

// A cancelled pull-out window answers at once; no insert-again window
// follows (a modal run without a script would throw).
TEST_F(PresenceCheckTest, CancellingThePullOutWindowAnswers5070)
{
    authenticate(*pkcs11);
    toolkit.whenModal([this](ui::ScriptedWindow& hands) {
        boxShown();
        hands.click("cancelButton");
    });
    EXPECT_EQ(check(30), 5070);
    EXPECT_EQ(pkcs11->GetErrorMsg(), "User canceled!");
    EXPECT_EQ(toolkit.scriptsLeft(), 0u);
}

// Without a card one insert window waits, from the time given (600 at most).
TEST_F(PresenceCheckTest, WithoutACardOneInsertWindowWaits)
{
    authenticate(*pkcs11);
    for (const auto& [given, shown] : {std::pair{30, 30}, std::pair{601, 600}}) {
        SCOPED_TRACE(given);
        shim.tokenAbsent();
        toolkit.whenModal([this, shown = shown](ui::ScriptedWindow& hands) {
            boxShown();
            EXPECT_EQ(hands.text("message"), insertText(shown));
            shim.clear();
            nextSecond();
        });
        EXPECT_EQ(check(given), 0);
        EXPECT_EQ(toolkit.scriptsLeft(), 0u);
    }
}

// Below 0 no time is given: the window ends at once as timed out.
TEST_F(PresenceCheckTest, NegativeSecondsTimeOutAtOnce)
{
    authenticate(*pkcs11);
    toolkit.whenModal([](ui::ScriptedWindow& hands) { EXPECT_EQ(hands.text("message"), pullOutText(0)); });
    EXPECT_EQ(check(-5), 3202);
    EXPECT_EQ(pkcs11->GetErrorMsg(), "Check Smart card token time-out");
    EXPECT_EQ(toolkit.scriptsLeft(), 0u);
}

// A failing key listing finds no key; the card path then answers the token
// type's failure without a window.
TEST_F(PresenceCheckTest, WithoutAKeyOrTheTokenLibraryTheCheckAnswersTheLibrarysCode)
{
    idemKey.plugIn({"IdemKey-A"});
    idemKey.failListing();
    LibObjectPKCS11 withoutLibrary(437, "/nonexistent/libZELACrypto.so");
    authenticate(withoutLibrary);
    EXPECT_EQ(withoutLibrary.ICCardInsertCheck(30, clock), 8001);
    EXPECT_TRUE(idemKey.calls().empty());
}

} // namespace
