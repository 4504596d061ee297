// An exception inside an exported function never reaches the caller: with
// every allocation failing, the functions answer their failure and the
// library keeps working once memory is back.
#include <gtest/gtest.h>

#include <string>

#include "api/zela_api.h"
#include "engine/engine.h"
#include "failing_allocation.h"
#include "zela_test_util.h"

// Phase 1 of the XML signature, as the library exports it.
extern "C" int IFXSign1(const char *message, const char *idList, const char *signatureId);

namespace orvane::test {
namespace {

template <class Call>
int withoutMemory(Call call)
{
    failAllocations(true);
    const int result = call();
    failAllocations(false);
    return result;
}

using ZelaGuardTest = ZelaTest;

TEST_F(ZelaGuardTest, FailedAllocationAnswersTheFunctionsFailure)
{
    const std::string path = "/nonexistent/folder/of/a/module/libpkcs11.so";
    EXPECT_EQ(-1, withoutMemory([&] { return ZELA_SetTokenType(2, path.c_str()); }));
    EXPECT_EQ(-1, ZELA_GetErrorCode());
    EXPECT_EQ(-1, getErrorCode());

    // The same call works once memory is back.
    EXPECT_EQ(8001, ZELA_SetTokenType(2, path.c_str()));
    EXPECT_EQ("No " + path + " Pkcs11 driver!", ZELA_GetErrorMsg());
}

TEST_F(ZelaGuardTest, EveryLayerAnswersWithoutMemory)
{
    const std::string message = "<IFX><Body Id=\"b1\">a long enough text to leave the small-string buffer</Body></IFX>";
    EXPECT_EQ(-1, withoutMemory([&] { return IFXSign1(message.c_str(), "b1", "signature-one"); }));
    EXPECT_EQ(0, IFXSign1(message.c_str(), "b1", "signature-one"));

    // Verification needs OpenSSL's tables, which the first PKCS#12 load
    // (even of a missing file) loads.
    ZELA_SetTokenType(1, "");
    ZELA_Login("password", "/nonexistent/file.p12");
    const std::string notAMessage(64, 'A');
    EXPECT_EQ(-1, withoutMemory([&] { return ZELA_VerifyPKCS7(notAMessage.c_str()); }));
    EXPECT_EQ(-1, ZELA_GetErrorCode());
    EXPECT_NE(0, ZELA_VerifyPKCS7(notAMessage.c_str()));
    EXPECT_NE(-1, ZELA_GetErrorCode());
}

} // namespace
} // namespace orvane::test
