// What SoftHSM2 cannot show, injected by the forwarding module: locked PINs,
// removed tokens, vendor result codes and device errors reach the layer as
// the queued codes the token engine reads.
#include <gtest/gtest.h>

#include <string>

#include "p11/p11_internal.h"
#include "p11_test_util.h"
#include "support/shim_control.h"
#include "support/softhsm.h"

namespace orvane::test {
namespace {

class P11ShimTest : public SoftHsmTest {
protected:
    void SetUp() override
    {
        ERR_clear_error();
        // Two tokens, so that one can disappear while the other shows that its slot is untouched.
        hsm.initToken("Card");
        hsm.initToken("Gone");
    }
    void TearDown() override { ERR_clear_error(); }

    ShimControl shim{SoftHsm::kModulePath};
};

TEST_F(P11ShimTest, LoginAndPinChangeFailuresKeepTheModulesCode)
{
    LoadedModule module(ShimControl::module());
    PKCS11_SLOT *slot = module.slot("Card");
    const struct {
        // The result injected into both calls, followed by the texts expected from login and PIN
        // change.
        CK_RV rv;
        const char *login;
        const char *change;
    } cases[] = {
        {CKR_PIN_LOCKED, "error:800050A4:PKCS11 library:PKCS11_login:PIN locked",
         "error:800160A4:PKCS11 library:PKCS11_change_pin:PIN locked"},
        {0x80006608, "error:80005608:PKCS11 library:PKCS11_login:reason(1544)",
         "error:80016608:PKCS11 library:PKCS11_change_pin:reason(1544)"},
        {0x80006620, "error:80005620:PKCS11 library:PKCS11_login:reason(1568)",
         "error:80016620:PKCS11 library:PKCS11_change_pin:reason(1568)"},
    };
    for (const auto &c : cases) {
        // Removes the previous round's injections before the new ones are set.
        shim.clear();
        shim.fail("C_Login", c.rv);
        shim.fail("C_SetPIN", c.rv);
        EXPECT_EQ(-1, PKCS11_login(slot, 1, "1234"));
        // The reason keeps the low 12 bits of the module's result: 0x80006608 gives 0x608, printed
        // as 1544. Bits 12 to 23 name the function, 0x005 for login and 0x016 for the PIN change,
        // which makes 0x80005608 and 0x80016608.
        EXPECT_EQ(c.login, takeError().text);
        EXPECT_EQ(-1, PKCS11_change_pin(slot, "1234", "4321"));
        EXPECT_EQ(c.change, takeError().text);
    }
    // Injections change between calls: the same slot logs in once cleared.
    shim.clear();
    EXPECT_EQ(0, PKCS11_login(slot, 1, "1234"));
}

TEST_F(P11ShimTest, RemovedTokenLeavesItsSlotEmpty)
{
    // Set before the module is loaded, so the token is already missing at the first listing.
    shim.tokenAbsent("Gone");
    LoadedModule module(ShimControl::module());
    // SoftHSM offers one uninitialised slot besides the two tokens. That slot has a token as well,
    // so one empty slot is expected, not two.
    ASSERT_EQ(3U, module.nslots());
    int empty = 0;
    for (unsigned int i = 0; i < module.nslots(); ++i)
        empty += module.slots()[i].token == nullptr;
    EXPECT_EQ(1, empty);
    EXPECT_EQ(nullptr, PKCS11_find_token_by_label(module.ctx(), module.slots(), module.nslots(), "Gone"));
    EXPECT_EQ(0x80032407UL, takeError().code);
    EXPECT_NE(nullptr, module.slot("Card"));
}

TEST_F(P11ShimTest, TokenRemovedAfterListing)
{
    LoadedModule module(ShimControl::module());
    PKCS11_SLOT *slot = module.slot("Gone");
    // The slot was listed with its token first, so the layer still holds a token record when the
    // login runs into the removal.
    shim.tokenAbsent("Gone");
    EXPECT_EQ(-1, PKCS11_login(slot, 1, "1234"));
    // The failure comes from opening the session, before any PIN is sent. 0xE0 is
    // CKR_TOKEN_NOT_PRESENT.
    EXPECT_EQ("error:800040E0:PKCS11 library:PKCS11_open_session:No PKCS#11 token present", takeError().text);
    // Describing the slot again forgets the token.
    EXPECT_EQ(0, pkcs11_check_token(module.ctx(), slot));
    EXPECT_EQ(nullptr, slot->token);
}

TEST_F(P11ShimTest, DeviceErrors)
{
    {
        LoadedModule module(ShimControl::module());
        PKCS11_SLOT *slot = module.slot("Card");
        shim.deviceError(0x6985);
        // The device error comes back as the return value itself, and so does the module's result
        // code below. Nothing is queued in either case.
        EXPECT_EQ(0x6985, PKCS11_CardType(slot));
        shim.fail("C_GetSessionInfo", CKR_DEVICE_REMOVED);
        EXPECT_EQ(static_cast<int>(CKR_DEVICE_REMOVED), PKCS11_CardType(slot));
        EXPECT_TRUE(queueEmpty());

        shim.clear();
        shim.fail("C_FindObjectsInit", CKR_DEVICE_ERROR);
        PKCS11_CERT *certs = nullptr;
        unsigned int n = 0;
        EXPECT_EQ(-1, PKCS11_enumerate_certs(slot->token, &certs, &n));
        EXPECT_EQ("error:8000C030:PKCS11 library:PKCS11_enum_certs:Device error", takeError().text);
        EXPECT_EQ(nullptr, slot->token->priv->certs); // dropped, so the next call lists again

        shim.clear();
        shim.fail("C_FindObjects", CKR_DEVICE_ERROR);
        PKCS11_KEY *keys = nullptr;
        EXPECT_EQ(-1, PKCS11_enumerate_keys(slot->token, &keys, &n));
        EXPECT_EQ("error:80006030:PKCS11 library:PKCS11_enum_keys:Device error", takeError().text);

        shim.clear();
        // The same token can be listed again once the failure is gone, with no new login or module
        // load.
        EXPECT_EQ(0, PKCS11_enumerate_certs(slot->token, &certs, &n));
    }
    // A token that cannot describe itself fails the whole slot listing.
    shim.fail("C_GetTokenInfo", CKR_DEVICE_ERROR);
    // Uses the bare context calls, because the failing slot listing is itself what is tested here.
    // The block above has already released its own module.
    PKCS11_CTX *ctx = PKCS11_CTX_new();
    ASSERT_EQ(0, PKCS11_CTX_load(ctx, ShimControl::module().c_str()));
    PKCS11_SLOT *slots = nullptr;
    unsigned int nslots = 0;
    EXPECT_EQ(-1, PKCS11_enumerate_slots(ctx, &slots, &nslots));
    EXPECT_EQ("error:80003030:PKCS11 library:PKCS11_check_token:Device error", takeError().text);
    // The output stays null on failure, so there are no slots to release before the context is
    // unloaded and freed.
    EXPECT_EQ(nullptr, slots);
    PKCS11_CTX_unload(ctx);
    PKCS11_CTX_free(ctx);
}

} // namespace
} // namespace orvane::test
