// Login, logout, PIN change and token set-up against SoftHSM2, with the
// forwarding module for what SoftHSM2 cannot show (a locked PIN, a failing
// logout, a device error).
#include <gtest/gtest.h>

#include <openssl/err.h>

#include <string>

#include "support/process.h"
#include "support/shim_control.h"
#include "support/softhsm.h"
#include "zela_test_util.h"

namespace orvane::test {
namespace {

class ZelaLoginTest : public ZelaTokenTest {
protected:
    void SetUp() override { card_ = hsm.initToken("Card"); }

    // pkcs11-tool, in a process of its own, logs in to the card with the PIN.
    static bool toolLogsIn(const std::string &pin)
    {
        return runProcess({"pkcs11-tool", "--module", SoftHsm::kModulePath, "--token-label", "Card", "--login", "--pin",
                           pin, "--list-objects"})
                   .status == 0;
    }

    Token card_;
};

TEST_F(ZelaLoginTest, LoginAndLogout)
{
    ASSERT_EQ(0, selectWith(SoftHsm::kModulePath));
    PresetError(3, "stale");
    EXPECT_EQ(0x9021, ZELA_Login("0000", ""));
    EXPECT_STREQ("PINCode Error!!", ZELA_GetErrorMsg());
    EXPECT_EQ(0, ZELA_Login("1234", ""));
    EXPECT_EQ(0, ZELA_GetErrorCode());
    EXPECT_STREQ("", ZELA_GetErrorMsg());
    // A second login logs out first.
    EXPECT_EQ(0, ZELA_Login("1234", ""));

    EXPECT_EQ(0, ZELA_Logout());
    // Logging out ends the token use: the module is gone.
    EXPECT_STREQ("", TokenGetLabel());
    EXPECT_EQ(0x9022, ZELA_Login("1234", ""));
    EXPECT_STREQ("no slot!!", ZELA_GetErrorMsg());
    ASSERT_EQ(0, ZELA_GetCardStatus());
    EXPECT_EQ(0, ZELA_Login("1234", ""));
}

TEST_F(ZelaLoginTest, RefusedLoginsByTheModulesResult)
{
    char noError[256];
    ERR_error_string_n(0, noError, sizeof noError);
    const struct {
        CK_RV rv;
        int code;
        std::string message;
    } cases[] = {
        {CKR_PIN_INCORRECT, 0x9021, "PINCode Error!!"},
        {CKR_PIN_LOCKED, 0x9020, "PINCode Lock!!"},
        // "Already logged in" queues nothing: the message is OpenSSL's text
        // for no error.
        {CKR_USER_ALREADY_LOGGED_IN, 0x9006, noError},
        {0x80006608, 0x9006, "error:80005608:PKCS11 library:PKCS11_login:reason(1544)"},
    };
    ShimControl shim(SoftHsm::kModulePath);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        shim.clear();
        shim.fail("C_Login", c.rv);
        ASSERT_EQ(0, selectWith(ShimControl::module()));
        EXPECT_EQ(c.code, ZELA_Login("1234", ""));
        EXPECT_EQ(c.code, ZELA_GetErrorCode());
        EXPECT_EQ(c.message, ZELA_GetErrorMsg());
        ZELA_Logout();
    }
    EXPECT_EQ(0x9024, ZELA_Login(nullptr, ""));
}

TEST_F(ZelaLoginTest, FailedLogoutStillUnloadsTheModule)
{
    ShimControl shim(SoftHsm::kModulePath);
    shim.fail("C_Logout", CKR_DEVICE_ERROR);
    ASSERT_EQ(0, selectWith(ShimControl::module()));
    ASSERT_EQ(0, ZELA_Login("1234", ""));
    EXPECT_EQ(0x9007, ZELA_Logout());
    EXPECT_STREQ("error:8000F030:PKCS11 library:PKCS11_logout:Device error", ZELA_GetErrorMsg());
    EXPECT_STREQ("", TokenGetLabel());
    EXPECT_EQ(0x9022, ZELA_Login("1234", ""));
}

TEST_F(ZelaLoginTest, PinChangeReachesTheToken)
{
    ASSERT_EQ(0, selectWith(SoftHsm::kModulePath));
    ASSERT_EQ(0, ZELA_Login("1234", ""));
    EXPECT_EQ(0x9021, ZELA_ChangePIN("0000", "5678"));
    EXPECT_STREQ("PINCode Error!!", ZELA_GetErrorMsg());
    EXPECT_EQ(0, ZELA_ChangePIN("1234", "5678"));
    EXPECT_STREQ("", ZELA_GetErrorMsg());
    ASSERT_EQ(0, ZELA_Logout());

    EXPECT_TRUE(toolLogsIn("5678"));
    EXPECT_FALSE(toolLogsIn("1234"));
    ASSERT_EQ(0, ZELA_GetCardStatus());
    EXPECT_EQ(0, ZELA_Login("5678", ""));
}

TEST_F(ZelaLoginTest, RefusedPinChanges)
{
    // The session the login opens is needed.
    ASSERT_EQ(0, selectWith(SoftHsm::kModulePath));
    EXPECT_EQ(0x9034, ZELA_ChangePIN("1234", "5678"));
    EXPECT_STREQ("error:80016405:PKCS11 library:PKCS11_change_pin:No session open", ZELA_GetErrorMsg());
    ZELA_Logout();

    const struct {
        CK_RV rv;
        int code;
        const char *message;
        const char *changePinMessage; // of the other, exported-only PIN change
    } cases[] = {
        {CKR_PIN_INCORRECT, 0x9021, "PINCode Error!!", "pin error!!"},
        {CKR_PIN_LOCKED, 0x9020, "PINCode Lock!!", "pin lock!!"},
        {CKR_FUNCTION_FAILED, 0x9034, "error:80016006:PKCS11 library:PKCS11_change_pin:Function failed",
         "error:80016006:PKCS11 library:PKCS11_change_pin:Function failed"},
    };
    ShimControl shim(SoftHsm::kModulePath);
    ASSERT_EQ(0, selectWith(ShimControl::module()));
    ASSERT_EQ(0, ZELA_Login("1234", ""));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        shim.clear();
        shim.fail("C_SetPIN", c.rv);
        EXPECT_EQ(c.code, ZELA_ChangePIN("1234", "5678"));
        EXPECT_STREQ(c.message, ZELA_GetErrorMsg());
        EXPECT_EQ(0x9034, change_pin("1234", "5678"));
        EXPECT_STREQ(c.changePinMessage, getErrMsg());
    }
    shim.clear();
    EXPECT_EQ(0, change_pin("1234", "5678"));
}

TEST_F(ZelaLoginTest, DeviceErrorProbeLeavesLoginWorking)
{
    ShimControl shim(SoftHsm::kModulePath);
    shim.deviceError(0x1234);
    ASSERT_EQ(0, selectWith(ShimControl::module()));
    ASSERT_EQ(0, ZELA_Login("1234", ""));
    // The probe closes the session the login was made on ...
    EXPECT_EQ(0x1234, GetCardType());
    // ... and the next login starts afresh instead of failing on a logout
    // without a session.
    EXPECT_EQ(0, ZELA_Login("1234", ""));
    EXPECT_EQ(0, ZELA_ChangePIN("1234", "5678"));
}

TEST_F(ZelaLoginTest, TokenSetupOnTheCardTypesThatAllowIt)
{
    ASSERT_EQ(0, selectWith(hsm.vendorModule(kETokenModule)));
    ASSERT_EQ(4, ZELA_GetCardType());

    EXPECT_EQ(0x9050, interReInitToken(4, "Renamed", "00000000"));
    EXPECT_STREQ("error:8000D0A0:PKCS11 library:PKCS11_init_token:PIN incorrect", getErrMsg());
    // C_InitPIN needs the security officer logged in, which neither does.
    EXPECT_EQ(0x9050, interSetUserPin(4, nullptr, "1111"));
    EXPECT_STREQ("error:8000E101:PKCS11 library:PKCS11_init_pin:User not logged in", getErrMsg());
    EXPECT_EQ(0x8027, Init_PIN("00112233445566AA"));
    EXPECT_STREQ("error:8000E405:PKCS11 library:PKCS11_init_pin:No session open", getErrMsg());

    EXPECT_EQ(0, interReInitToken(4, "Renamed", card_.soPin.c_str()));
    EXPECT_STREQ("", getErrMsg());
    ASSERT_EQ(0, ZELA_GetCardStatus());
    EXPECT_STREQ("Renamed", TokenGetLabel());
}

} // namespace
} // namespace orvane::test
