// Token type 1: a PKCS#12 file stands in for the token, opened by the login
// with the PIN as its password.
#include <gtest/gtest.h>

#include <string>

#include "support/test_pki.h"
#include "zela_test_util.h"

namespace orvane::test {
namespace {

class ZelaPkcs12LoginTest : public ZelaTest {
protected:
    void SetUp() override
    {
        user_ = pki_.issue("user");
        ASSERT_EQ(0, ZELA_SetTokenType(1, ""));
    }

    TestPki pki_;
    IssuedCert user_;
};

TEST_F(ZelaPkcs12LoginTest, LoginOpensTheFileWithThePin)
{
    // Older files use RC2 and 3DES, which need OpenSSL's legacy provider.
    for (const bool legacy : {true, false}) {
        SCOPED_TRACE(legacy ? "legacy" : "current");
        const std::string pfx = pki_.makePfx(legacy ? "old" : "new", user_, "secret", legacy);
        EXPECT_EQ(2, ZELA_GetCardStatus());

        EXPECT_EQ(0x8067, ZELA_Login("wrong", pfx.c_str()));
        EXPECT_STREQ("PKCS12 PINCode Error!", ZELA_GetErrorMsg());
        EXPECT_EQ(0, ZELA_Login("secret", pfx.c_str()));
        EXPECT_EQ(0, ZELA_GetErrorCode());
        EXPECT_STREQ("", ZELA_GetErrorMsg());

        EXPECT_EQ(0, ZELA_ChangePIN("secret", "other"));
        EXPECT_EQ(0, ZELA_Logout());
    }
}

TEST_F(ZelaPkcs12LoginTest, FileRefusals)
{
    const std::string pfx = pki_.makePfx("user", user_, "secret");
    const struct {
        const char *pin;
        std::string path;
        int code;
        const char *message;
    } cases[] = {
        {"secret", "/nonexistent/user.pfx", 0x8064, "PKCS12 File Path Error!"},
        {"secret", "", 0x8064, "PKCS12 File Path Error!"},
        {nullptr, pfx, 0x8065, "PKCS12 PWD is NULL Error!"},
        {"secret", user_.certDer, 0x8066, "PKCS12 Parse Error!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.code, ZELA_Login(c.pin, c.path.c_str()));
        EXPECT_EQ(c.code, ZELA_GetErrorCode());
        EXPECT_STREQ(c.message, ZELA_GetErrorMsg());
    }
    EXPECT_EQ(0x8064, ZELA_Login("secret", nullptr));
    EXPECT_EQ(0x8064, loadPKCS12(nullptr, "secret"));
    EXPECT_STREQ("PKCS12 File Error!", getErrMsg());
}

} // namespace
} // namespace orvane::test
