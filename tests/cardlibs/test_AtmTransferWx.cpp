// A transfer confirmed in the real confirmation window under Xvfb: "確定"
// does nothing until the emulated card was pulled out and put back.
#include "WxTestSupport.h"

#include <support/card_emulator.h>
#include <support/pcsc_sandbox.h>

#include "AtmTestSupport.h"
#include "CZELAATMCtrl.h"
#include "TradeCheckWxSteps.h"

namespace orvane::test {
namespace {

using AtmTransferWx = WxTest;

TEST_F(AtmTransferWx, Twnch3WaitsForTheCardToMove)
{
    PcscDaemon daemon;
    CardEmulator card(CardProfile::financial(1));
    card.insert(0);
    zelaatm::CZELAATMCtrl ctrl(kPeerText);
    openGate(ctrl);
    ASSERT_EQ(ctrl.ConnectCard(), 0);
    ASSERT_EQ(ctrl.VerifyPin("1234"), 0);

    const std::string money = "00000000150000", dateTime = "20261217093015", in = "0123456789012345",
                      out = "9876543210987654";
    UserThread user([&] {
        focusModalWindow("confirm", "VEXO 身分識別中心");
        if (labelOf("static1") != "交    易    金    額  :" || labelOf("static4") != "扣    款    帳    號  :")
            throw std::runtime_error("the transfer's labels are not shown");
        click("confirm"); // disabled: nothing happens
        moveCardAndConfirm(card);
    });
    const int result = ctrl.TWNCH3(money, dateTime, in, out);
    EXPECT_EQ(user.finish(), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ctrl.GetTAC(), opensslMac(card.profile().tacKey, "2561" + money + dateTime + in + out));
}

} // namespace
} // namespace orvane::test
