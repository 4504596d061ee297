// Loading, initialising, describing and unloading a module by path.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "p11/p11_internal.h"
#include "p11_test_util.h"
#include "support/shim_control.h"
#include "support/softhsm.h"

namespace orvane::test {
namespace {

// Gives each test a SoftHSM with one initialised token and a context that has no module yet; the
// tests do the loading themselves.
class P11ModuleTest : public SoftHsmTest {
protected:
    void SetUp() override
    {
        ERR_clear_error();
        hsm.initToken("Alpha");
        ctx = PKCS11_CTX_new();
        ASSERT_NE(nullptr, ctx);
    }
    void TearDown() override
    {
        // Also runs after tests that have already unloaded; the call then only returns
        // CKR_ARGUMENTS_BAD. The unload has to come before the free, since it needs the context.
        PKCS11_CTX_unload(ctx);
        PKCS11_CTX_free(ctx);
        ERR_clear_error();
    }

    // Whether the file is mapped into the process right now.
    static bool mapped(const std::string &path)
    {
        // RTLD_NOLOAD finds a library only if it is already loaded, but still takes a reference on
        // it. Without the dlclose, the check itself would keep the module mapped.
        void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (lib != nullptr)
            dlclose(lib);
        return lib != nullptr;
    }

    PKCS11_CTX *ctx = nullptr;
};

TEST_F(P11ModuleTest, LoadDescribeUnloadAndLoadAgain)
{
    ASSERT_EQ(0, PKCS11_CTX_load(ctx, hsm.module().c_str()));
    EXPECT_STREQ("SoftHSM", ctx->manufacturer);
    EXPECT_STREQ("Implementation of PKCS11", ctx->description);
    EXPECT_TRUE(mapped(hsm.module()));

    EXPECT_EQ(CKR_OK, PKCS11_CTX_unload(ctx));
    EXPECT_FALSE(mapped(hsm.module()));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, PKCS11_CTX_unload(ctx)); // nothing left to unload

    ASSERT_EQ(0, PKCS11_CTX_load(ctx, hsm.module().c_str()));
    PKCS11_SLOT *slots = nullptr;
    unsigned int nslots = 0;
    ASSERT_EQ(0, PKCS11_enumerate_slots(ctx, &slots, &nslots));
    // SoftHSM offers a spare slot with an uninitialised token next to the initialised one.
    EXPECT_EQ(2U, nslots);
    PKCS11_release_all_slots(ctx, slots, nslots);
    EXPECT_TRUE(queueEmpty());
}

TEST_F(P11ModuleTest, FilesThatAreNoModuleFailWithUnableToLoad)
{
    const std::string text = hsm.dir().file("not-a-module.so");
    std::ofstream(text) << "plain text\n";
    // The empty string in the list stands for a null path.
    for (const std::string &path : {text, hsm.dir().file("missing.so"), std::string()}) {
        EXPECT_EQ(-1, PKCS11_CTX_load(ctx, path.empty() ? nullptr : path.c_str())) << path;
        const QueuedError error = takeError();
        EXPECT_EQ(0x80001401UL, error.code);
        EXPECT_EQ("error:80001401:PKCS11 library:PKCS11_CTX_load:Unable to load PKCS#11 module", error.text);
        EXPECT_EQ(nullptr, ctx->priv->module);
    }
}

TEST_F(P11ModuleTest, LibraryWithoutTheFunctionListIsNoModule)
{
    // A real shared library, but without C_GetFunctionList.
    CK_FUNCTION_LIST *list = nullptr;
    EXPECT_EQ(nullptr, C_LoadModule("libcrypto.so.3", &list));
    EXPECT_EQ(nullptr, C_LoadModule(nullptr, &list));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, C_UnloadModule(nullptr));
    // A handle that C_LoadModule did not return must be refused with an error code.
    ModuleHandle stranger = {0x12345678, nullptr};
    EXPECT_EQ(CKR_ARGUMENTS_BAD, C_UnloadModule(&stranger));

    // This pair is used directly, without a context; the test only looks at the function list and
    // calls nothing in it.
    ModuleHandle *handle = C_LoadModule(hsm.module().c_str(), &list);
    ASSERT_NE(nullptr, handle);
    EXPECT_NE(nullptr, list->C_Initialize);
    EXPECT_EQ(CKR_OK, C_UnloadModule(handle));
}

TEST_F(P11ModuleTest, SecondLoadOfAnInitialisedModuleFailsAndLeavesTheFirstWorking)
{
    ASSERT_EQ(0, PKCS11_CTX_load(ctx, hsm.module().c_str()));
    PKCS11_CTX *second = PKCS11_CTX_new();
    // Both contexts reach the same library in this process, and its initialised state is shared.
    // The second C_Initialize therefore reports 0x191, which is packed with function 1 into
    // 0x80001191.
    EXPECT_EQ(-1, PKCS11_CTX_load(second, hsm.module().c_str()));
    const QueuedError error = takeError();
    EXPECT_EQ(0x80001191UL, error.code);
    EXPECT_EQ("error:80001191:PKCS11 library:PKCS11_CTX_load:Cryptoki already initialized", error.text);
    // The failed context holds nothing; unloading it touches no module.
    EXPECT_EQ(CKR_ARGUMENTS_BAD, PKCS11_CTX_unload(second));

    PKCS11_SLOT *slots = nullptr;
    unsigned int nslots = 0;
    // The failed load must not finalise the module, or the first context would stop working here.
    EXPECT_EQ(0, PKCS11_enumerate_slots(ctx, &slots, &nslots));
    PKCS11_release_all_slots(ctx, slots, nslots);

    EXPECT_EQ(CKR_OK, PKCS11_CTX_unload(ctx));
    // Fails if the refused load had kept its own reference to the library.
    EXPECT_FALSE(mapped(hsm.module()));
    EXPECT_EQ(0, PKCS11_CTX_load(second, hsm.module().c_str()));
    EXPECT_EQ(CKR_OK, PKCS11_CTX_unload(second));
    PKCS11_CTX_free(second);
}

TEST_F(P11ModuleTest, ContextHoldingAModuleRefusesAnother)
{
    ASSERT_EQ(0, PKCS11_CTX_load(ctx, hsm.module().c_str()));
    // Refused because the context is occupied, whatever the path; the description read from the
    // first module must survive.
    EXPECT_EQ(-1, PKCS11_CTX_load(ctx, hsm.vendorModule(kGTTknModule).c_str()));
    EXPECT_EQ(
        "error:80001402:PKCS11 library:PKCS11_CTX_load:Already loaded module for PKCS11 "
        "context",
        takeError().text);
    EXPECT_STREQ("SoftHSM", ctx->manufacturer);
}

TEST_F(P11ModuleTest, ModuleThatFailsToStartIsClosedAgain)
{
    ShimControl shim(hsm.module());
    // The two failures strike at different depths: C_Initialize before the module is running,
    // C_GetInfo after it, when the load also has to undo the initialisation.
    for (const char *function : {"C_Initialize", "C_GetInfo"}) {
        shim.clear();
        shim.fail(function, CKR_DEVICE_ERROR);
        EXPECT_EQ(-1, PKCS11_CTX_load(ctx, ShimControl::module().c_str())) << function;
        EXPECT_EQ("error:80001030:PKCS11 library:PKCS11_CTX_load:Device error", takeError().text);
        EXPECT_FALSE(mapped(ShimControl::module())) << function;
        // The shim sits in front of the real module, so both libraries must be gone.
        EXPECT_FALSE(mapped(hsm.module())) << function;
        EXPECT_EQ(CKR_ARGUMENTS_BAD, PKCS11_CTX_unload(ctx));
    }
    // Nothing was left initialised: a clean load works.
    shim.clear();
    // A module left initialised would answer this load with "already initialized".
    EXPECT_EQ(0, PKCS11_CTX_load(ctx, ShimControl::module().c_str()));
}

TEST_F(P11ModuleTest, SlotsOutlivingTheirModuleNoLongerReachIt)
{
    ASSERT_EQ(0, PKCS11_CTX_load(ctx, hsm.module().c_str()));
    PKCS11_SLOT *slots = nullptr;
    unsigned int nslots = 0;
    ASSERT_EQ(0, PKCS11_enumerate_slots(ctx, &slots, &nslots));
    // The session is opened while the module is still there, so the slot carries state from before
    // the unload.
    ASSERT_EQ(0, PKCS11_open_session(&slots[0], 0));
    ASSERT_EQ(CKR_OK, PKCS11_CTX_unload(ctx));

    EXPECT_EQ(-1, PKCS11_login(&slots[0], 1, "1234"));
    // The error names PKCS11_open_session although login was called: login tries to open a session
    // again and stops there. The code is function 4 with reason 0x40C.
    EXPECT_EQ("error:8000440C:PKCS11 library:PKCS11_open_session:No init library", takeError().text);
    // Released after the unload, as the token engine does: no module call.
    PKCS11_release_all_slots(ctx, slots, nslots);
}

TEST_F(P11ModuleTest, InitArgumentsAreKept)
{
    PKCS11_CTX_init_args(ctx, "configdir='/x'");
    EXPECT_STREQ("configdir='/x'", ctx->priv->init_args);
    // Null clears the stored arguments; neither call needs a loaded module.
    PKCS11_CTX_init_args(ctx, nullptr);
    EXPECT_EQ(nullptr, ctx->priv->init_args);
}

} // namespace
} // namespace orvane::test
