// The transaction confirmation window on the scripted clock, watching a real
// reader of the sandboxed pcscd in which the test pulls out and inserts the
// emulated card.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <PCSC/winscard.h>

#include <functional>
#include <utility>

#include <support/card_emulator.h>
#include <support/pcsc_sandbox.h>
#include <ui/ScriptedToolkit.h>

#include "ICCardCheck.h"
#include "TradeCheckDlg.h"

namespace {

// A step of the test to run between the two presence checks of one tick:
// it runs once, right after the first status request that found no card.
std::function<void()> afterAbsentCheck;
thread_local bool inAbsentStep = false;

} // namespace

// The window's status requests reach pcscd through here; the real request
// runs first, unchanged.
extern "C" LONG SCardGetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states, DWORD count)
{
    using Request = LONG (*)(SCARDCONTEXT, DWORD, SCARD_READERSTATE*, DWORD);
    static const auto real = reinterpret_cast<Request>(dlsym(RTLD_NEXT, "SCardGetStatusChange"));
    const LONG rv = real(context, timeout, states, count);
    if (afterAbsentCheck && !inAbsentStep && rv == SCARD_S_SUCCESS && count == 1 &&
        (states[0].dwEventState & SCARD_STATE_PRESENT) == 0) {
        inAbsentStep = true;
        std::exchange(afterAbsentCheck, nullptr)();
        inAbsentStep = false;
    }
    return rv;
}

namespace {

using namespace std::chrono_literals;
using orvane::test::CardEmulator;
using orvane::test::CardProfile;
using orvane::test::PcscDaemon;
using orvane::test::virtualReaderName;
using zelaatm::TradeCheckDlg;

class TradeCheck : public ::testing::Test {
protected:
    void SetUp() override { card.insert(0); }

    // Runs the window on reader; user acts on it with the toolkit at hand.
    int run(const std::string& reader, const std::function<void(ui::ScriptedWindow&)>& user)
    {
        window.setReader(reader);
        toolkit.whenModal([&](ui::ScriptedWindow& hands) { user(hands); });
        return window.runModal();
    }
    void tick() { toolkit.advance(1s); }

    PcscDaemon daemon;
    CardEmulator card{CardProfile::financial(1)};
    ui::ScriptedToolkit toolkit;
    TradeCheckDlg window;
};

TEST_F(TradeCheck, LeftAloneTheCountdownRunsOutWithTwelve)
{
    std::vector<std::string> shown;
    const int result = run(virtualReaderName(0), [&](ui::ScriptedWindow& hands) {
        EXPECT_EQ(hands.text("time_input"), "30秒");
        for (int i = 0; i < 29; ++i) {
            tick();
            shown.push_back(hands.text("time_input"));
            EXPECT_FALSE(hands.isEnabled("confirm"));
            EXPECT_TRUE(hands.window().isModal());
        }
        EXPECT_FALSE(hands.click("confirm")); // disabled: the card never moved
        tick();
        shown.push_back(hands.text("time_input"));
    });
    EXPECT_EQ(result, TradeCheckDlg::TimedOut);
    EXPECT_EQ(shown.front(), "29秒");
    EXPECT_EQ(shown.back(), "0秒");
    EXPECT_EQ(shown.size(), 30u);
}

TEST_F(TradeCheck, PullOutAndReinsertEnablesConfirmUntilTheEnd)
{
    const int result = run(virtualReaderName(0), [&](ui::ScriptedWindow& hands) {
        tick();
        EXPECT_FALSE(hands.isEnabled("confirm"));
        // Out and back between two ticks is only seen as out and back when a
        // tick falls in between.
        card.remove();
        tick();
        EXPECT_FALSE(hands.isEnabled("confirm"));
        card.insert(0);
        tick();
        EXPECT_TRUE(hands.isEnabled("confirm"));
        // Once ready the card is no longer watched.
        card.remove();
        tick();
        EXPECT_TRUE(hands.isEnabled("confirm"));
        EXPECT_TRUE(hands.click("confirm"));
    });
    EXPECT_EQ(result, TradeCheckDlg::Confirmed);
}

// Out and back so fast that one tick sees both: its pull-out check finds the
// reader empty, the card is back before its re-insertion check, and
// "確定" is enabled in that same tick.
TEST_F(TradeCheck, OutAndBackWithinOneTickEnablesConfirmInThatTick)
{
    const int result = run(virtualReaderName(0), [&](ui::ScriptedWindow& hands) {
        tick();
        card.remove();
        afterAbsentCheck = [this] { card.insert(0); };
        tick();
        EXPECT_FALSE(afterAbsentCheck) << "the tick never found the reader empty";
        EXPECT_TRUE(hands.isEnabled("confirm"));
        EXPECT_EQ(hands.text("time_input"), "28秒");
        EXPECT_TRUE(hands.click("confirm"));
    });
    EXPECT_EQ(result, TradeCheckDlg::Confirmed);
}

TEST_F(TradeCheck, PulledOutAndNeverBackEndsByTimeOrCancel)
{
    EXPECT_EQ(run(virtualReaderName(0),
                  [&](ui::ScriptedWindow& hands) {
                      card.remove();
                      for (int i = 0; i < 5; ++i)
                          tick();
                      EXPECT_FALSE(hands.isEnabled("confirm"));
                      EXPECT_TRUE(hands.click("cancel"));
                      tick(); // the countdown has stopped
                      EXPECT_EQ(hands.text("time_input"), "25秒");
                  }),
              TradeCheckDlg::Cancelled);
}

TEST_F(TradeCheck, ReadyButUnpressedStillTimesOut)
{
    EXPECT_EQ(run(virtualReaderName(0),
                  [&](ui::ScriptedWindow& hands) {
                      card.remove();
                      tick();
                      card.insert(0);
                      tick();
                      EXPECT_TRUE(hands.isEnabled("confirm"));
                      for (int i = 0; i < 28; ++i)
                          tick();
                  }),
              TradeCheckDlg::TimedOut);
}

TEST_F(TradeCheck, AnUnknownReaderCanOnlyTimeOut)
{
    EXPECT_EQ(run("No Such Reader",
                  [&](ui::ScriptedWindow& hands) {
                      card.remove();
                      tick();
                      card.insert(0);
                      for (int i = 0; i < 29; ++i) {
                          EXPECT_FALSE(hands.isEnabled("confirm"));
                          tick();
                      }
                  }),
              TradeCheckDlg::TimedOut);
}

TEST_F(TradeCheck, RowsShowTheirTextsOrTheFixedOnes)
{
    window.setEdit1("A123456789");
    window.setEdit2("0012345678901234");
    run(virtualReaderName(0), [&](ui::ScriptedWindow& hands) {
        EXPECT_EQ(hands.title(), "VEXO 身分識別中心");
        EXPECT_EQ(hands.text("static1"), "身分證字號/統編 :");
        EXPECT_EQ(hands.text("ID_input"), "A123456789");
        EXPECT_EQ(hands.text("static2"), "交    易    帳    號  :");
        EXPECT_EQ(hands.text("account_input"), "0012345678901234");
        EXPECT_EQ(hands.text("static3"), "事    業    單    位  :");
        EXPECT_EQ(hands.text("unitId_input"), "澤拉公司");
        EXPECT_EQ(hands.text("static4"), "約    定    項    目  :");
        EXPECT_EQ(hands.text("promise_input"), "帳戶扣款授權");
        EXPECT_EQ(hands.window().control("pullOut").style.color, ui::kRed);
        EXPECT_EQ(hands.window().spec().content.width, 420);
        EXPECT_FALSE(hands.window().spec().closable);
        hands.click("cancel");
    });

    TradeCheckDlg transfer;
    transfer.setStatic1("交    易    金    額  :");
    transfer.setStatic3("入    帳    帳    號  :");
    transfer.setEdit3("9876543210987654");
    toolkit.whenModal([](ui::ScriptedWindow& hands) {
        EXPECT_EQ(hands.text("static1"), "交    易    金    額  :");
        EXPECT_EQ(hands.text("static3"), "入    帳    帳    號  :");
        EXPECT_EQ(hands.text("unitId_input"), "9876543210987654");
        hands.click("cancel");
    });
    EXPECT_EQ(transfer.runModal(), TradeCheckDlg::Cancelled);
}

TEST(CardInsertCheck, AnswersPresenceOrThePcscCode)
{
    PcscDaemon daemon;
    CardEmulator card(CardProfile::foreign());
    EXPECT_EQ(initcard(), 0);
    setReader(virtualReaderName(1).c_str());
    EXPECT_EQ(std::string(getReader()), virtualReaderName(1));
    EXPECT_EQ(ZELA_ICCardInsertCheck(), 2);
    card.insert(1);
    EXPECT_EQ(ZELA_ICCardInsertCheck(), 3);
    setReader("Unknown Reader 00 00");
    EXPECT_EQ(ZELA_ICCardInsertCheck(), static_cast<int>(SCARD_E_UNKNOWN_READER));
    zelaatm::releaseCardCheck();
    EXPECT_NE(ZELA_ICCardInsertCheck(), 2);
}

} // namespace
