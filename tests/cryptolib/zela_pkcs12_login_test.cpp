// Token type 1: a PKCS#12 file stands in for the token, opened by the login
// with the PIN as its password.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>

#include "support/files.h"
#include "support/greedy_pkcs12.h"
#include "support/process.h"
#include "support/temp_dir.h"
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

// The login of a path that must be refused at once, run in a child so that
// a login that blocks or runs for minutes fails the deadline instead of
// holding the test.
void expectRefusedAtOnce(const std::string &path, int code, const std::string &message)
{
    SCOPED_TRACE(path);
    const std::optional<int> answered = runInChild([&] {
        const bool refused = ZELA_Login("secret", path.c_str()) == code && ZELA_GetErrorMsg() == message;
        return refused ? 0 : 1;
    });
    ASSERT_TRUE(answered.has_value()) << "the login did not answer in time";
    EXPECT_EQ(0, *answered);
}

// A named pipe (no writer: a blocking open would wait for good) or a folder
// given as the file.
TEST_F(ZelaPkcs12LoginTest, APathThatIsNoRegularFileIsRefusedAtOnce)
{
    TempDir dir;
    const std::string fifo = dir.file("pipe.pfx");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &path : {fifo, dir.path()})
        expectRefusedAtOnce(path, 0x8064, "PKCS12 File Path Error!");
}

// A file whose MAC or key bag names 2^31 - 1 iterations is refused as one
// that cannot be parsed before any iteration runs.
TEST_F(ZelaPkcs12LoginTest, FilesDemandingHugeIterationCountsAreRefusedAtOnce)
{
    TempDir dir;
    const std::string pfx = readFileOrThrow(pki_.makePfx("greedy", user_, "secret"));
    const std::string cert = readFileOrThrow(user_.certDer);
    constexpr long kHuge = 2147483647;
    for (const std::string &file : {withMacIterations(pfx, kHuge), withKeyBagIterations(cert, "secret", kHuge)})
        expectRefusedAtOnce(writeFile(dir.file("greedy.pfx"), file), 0x8066, "PKCS12 Parse Error!");
}

} // namespace
} // namespace orvane::test
