// The card framework's traces reach the agent's log: with the debug folder
// present, the "ATM" daily file shows the commands but never a PIN.
#include <gtest/gtest.h>

#include <platform/Notifications.h>
#include <support/card_emulator.h>
#include <support/pcsc_sandbox.h>
#include <support/scoped_env.h>
#include <support/temp_dir.h>
#include <ui/ScriptedToolkit.h>

#include "AgentTestSupport.h"
#include "AppDelegate.h"
#include "AtmTestSupport.h"
#include "CZELAATMCtrl.h"
#include "RecordingLifecycle.h"
#include "support/files.h"

namespace {

TEST(AtmAgentLog, TheAtmFileHoldsTheCommandsButNoPin)
{
    orvane::test::TempDir home("atm-home");
    // Both variables point into the temporary folder before the delegate exists, so the log lands
    // there and not in the user's real home.
    orvane::test::ScopedEnv homeVar("HOME", home.path());
    orvane::test::ScopedEnv config("XDG_CONFIG_HOME", home.file(".config"));
    ui::ScriptedToolkit toolkit;
    orvane::test::RecordingLifecycle lifecycle;
    AppDelegate delegate(lifecycle);
    delegate.debugModeCheck(true);
    // The observer holds the delegate by reference, so it has to be removed before the delegate
    // goes out of scope.
    const auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        platform::kDebugMsgNotice, [&](const platform::NotificationInfo& info) { delegate.noticeShowDebugMsg(info); });

    orvane::test::PcscDaemon daemon;
    orvane::test::CardEmulator card(orvane::test::CardProfile::financial(1));
    card.insert(0);
    {
        zelaatm::CZELAATMCtrl ctrl(orvane::test::kPeerText);
        orvane::test::openGate(ctrl);
        ASSERT_EQ(ctrl.ConnectCard(), 0);
        EXPECT_EQ(ctrl.VerifyANPin("A1b2C3d4"), 0);
        EXPECT_EQ(ctrl.VerifyPin("1234"), 0);
        EXPECT_EQ(ctrl.ResetANPIN("795135"), 0);
    }
    platform::NotificationCenter::defaultCenter().removeObserver(observer);

    const std::string log = orvane::test::readFolder(home.path() + "/.zela/ZELAAgent/ATM");
    // The five header bytes stay readable, the last being the data length: 10 is 16 bytes for the
    // AN PIN, 08 is 8 bytes for the PIN. The data itself is replaced by stars.
    EXPECT_NE(log.find("APDU: 0020012810*****"), std::string::npos) << log;
    EXPECT_NE(log.find("APDU: 0020001008*****"), std::string::npos) << log;
    EXPECT_NE(log.find("APDU: 00D2010410*****"), std::string::npos) << log;
    // Each PIN is looked for as typed and as it would appear in a hex dump: 4131623243336434 is
    // the ASCII of A1b2C3d4, 373935313335 that of 795135, and 1234FFFF the start of the packed PIN
    // block.
    for (const char* secret : {"A1b2C3d4", "4131623243336434", "1234FFFF", "795135", "373935313335"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

} // namespace
