// The agent's server in the test process, whose folder holds no token
// library: InitDLL still makes a token worker, and over HTTPS every token
// operation answers an error code.
#include <gtest/gtest.h>

#include "InProcessAgent.h"
#include "TokenSession.h"
#include "platform/Settings.h"

namespace {

using orvane::test::TokenSession;

const std::string kText = "11223344-5566-7788-99AA";

TEST(TokenMissingLibraryTest, TokenOperationsAnswerErrorCodesOverHttps)
{
    orvane::test::InProcessAgent& agent = orvane::test::InProcessAgent::instance();
    orvane::test::writeFile(platform::settingPath("peer-auth-text"), kText + "\n");
    const TokenSession page(agent.caFile());
    ASSERT_TRUE(orvane::test::isSessionToken(page.token()));
    EXPECT_EQ(page.call("GetDllVersion"), "||0||4.3.1.6||");
    EXPECT_EQ(page.call("SetTokenType", {"2"}), "||0||3001||");
    EXPECT_EQ(page.authenticate(kText), "||0||0||");
    EXPECT_EQ(page.call("SetTokenType", {"2"}), "||0||8001||");
    // The server's language 0 chooses traditional Chinese.
    EXPECT_EQ(page.call("GetErrorMsg"), "||0||PKCS11 驅動程式尚未安裝||");
    EXPECT_EQ(page.call("GetCardStatus"), "||0||1||");
    EXPECT_EQ(page.call("Login", {"1234"}), "||0||8001||");
    EXPECT_EQ(page.call("SignPKCS7", {"data"}), "||0||8001||");
    EXPECT_EQ(page.call("GetSelectedCertB64"), "||0||||");
    EXPECT_EQ(page.call("retry"), "||0||||");
    EXPECT_EQ(page.call("Nothing"), "||-1||Unknown Error!||");
}

} // namespace
