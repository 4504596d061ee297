// The chip financial card back-end on the agent's real toolkit under a
// display, with libZELAATM.so as the agent links it: the framework's windows
// open on that same toolkit (one per process), the user acts through
// xdotool, and the agent's log keeps the card commands without the PIN.
#include <optional>

#include <platform/Notifications.h>
#include <support/card_emulator.h>
#include <support/pcsc_sandbox.h>
#include <support/scoped_env.h>
#include <support/temp_dir.h>

#include "AgentTestSupport.h"
#include "AppDelegate.h"
#include "AtmDigest.h"
#include "LibObjectATM.h"
#include "RecordingLifecycle.h"
#include "TradeCheckWxSteps.h"
#include "WxTestSupport.h"

namespace orvane::test {
namespace {


const std::string kPin = "57902468";
// The framework's PIN and transfer windows share one title.
const std::string kTitle = "VEXO 身分識別中心";

CardProfile cardWithPin()
{
    CardProfile profile = CardProfile::financial(1);
    profile.atmPin = kPin;
    return profile;
}

class LibObjectATMWx : public WxTest {
protected:
    void SetUp() override
    {
        WxTest::SetUp();
        if (IsSkipped())
            return;
        // The agent's log observer with its debug folder in the test home.
        delegate.emplace(lifecycle);
        delegate->debugModeCheck(true);
        observer = platform::NotificationCenter::defaultCenter().addObserver(
            platform::kDebugMsgNotice,
            [this](const platform::NotificationInfo& info) { delegate->noticeShowDebugMsg(info); });

        card.insert(0);
        ASSERT_EQ(atm.GetServerAuth(), 0);
        const std::uint32_t n = numberOfServerCode(atm.challengeAnswer());
        ASSERT_EQ(atm.VerifyServerResponse(opensslChallengeDigest(kPeerText, n + 1)), 0);
        ASSERT_EQ(atm.ConnectCard(), 0);
        card.clearLog();
    }
    void TearDown() override
    {
        if (observer)
            platform::NotificationCenter::defaultCenter().removeObserver(*observer);
    }

    std::string atmLog() const { return readFolder(home.path() + "/.zela/ZELAAgent/ATM"); }

    TempDir home{"atm-wx-home"};
    ScopedEnv homeVar{"HOME", home.path()};
    ScopedEnv config{"XDG_CONFIG_HOME", home.file(".config")};
    RecordingLifecycle lifecycle;
    std::optional<AppDelegate> delegate;
    std::optional<platform::NotificationCenter::ObserverId> observer;
    PcscDaemon daemon;
    CardEmulator card{cardWithPin()};
    LibObjectATM atm{kPeerText};
};

TEST_F(LibObjectATMWx, AnEmptyPinIsTypedIntoTheFrameworksWindow)
{
    UserThread user([] {
        focusModalWindow("pass_input", kTitle);
        click("pass_input");
        xdotool({"type", "--delay", "30", kPin});
        click("confirm");
    });
    EXPECT_EQ(atm.VerifyPin(""), 0);
    EXPECT_EQ(user.finish(), "");
    EXPECT_EQ(atm.GetErrorCode(), 0);
    ASSERT_FALSE(card.log().empty());
    EXPECT_EQ(hexText(card.log().back()), "0020001008" + kPin + "FFFFFFFF");

    // The agent's "ATM" file shows the command masked, and the PIN nowhere.
    const std::string log = atmLog();
    EXPECT_NE(log.find("APDU: 0020001008*****"), std::string::npos) << log;
    for (const std::string& secret : {kPin, kPin + "FFFF"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
}

TEST_F(LibObjectATMWx, ATransferIsConfirmedAfterTheCardWasPulledAndPutBack)
{
    ASSERT_EQ(atm.VerifyPin(kPin), 0);
    const std::string amount = "00000000150000", dateTime = "20261217093015", in = "0123456789012345",
                      out = "9876543210987654";
    UserThread user([&] {
        focusModalWindow("confirm", kTitle);
        moveCardAndConfirm(card);
    });
    EXPECT_EQ(atm.TWNCH3(amount, dateTime, in, out), 0);
    EXPECT_EQ(user.finish(), "");
    EXPECT_EQ(atm.GetTAC(), opensslMac(card.profile().tacKey, "2561" + amount + dateTime + in + out));
}

} // namespace
} // namespace orvane::test
