// The OrvaneAgent program itself, started as a child process with a test
// home and no display: its start-up, a second agent on the taken port, and
// its whole log (its log files and the system log lines on stderr).
#include <stdlib.h>

#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "ChildAgent.h"

namespace orvane::test {
namespace {

// Without a display the agent serves pages with no windows.
const std::vector<std::string> kNoDisplay = {"DISPLAY=", "WAYLAND_DISPLAY="};

class AgentProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() + "/.config").c_str(), 1);
        makeSettings(settings);
        // Nothing else may hold the port when an agent is to start here.
        ASSERT_FALSE(portAccepts(kPort));
    }

    // A home folder of its own for each agent.
    std::string homeOf(const std::string& name) const { return home.path() + "/" + name; }

    CommandResult curl(const std::vector<std::string>& extra)
    {
        return runCommand(curlArgs(settings + "/ca.crt", extra));
    }

    std::string postForm(const std::string& form) { return curlPostForm(settings + "/ca.crt", form); }

    TempDir home;
    const std::string settings = home.path() + "/.config/orvane-agent";
};

TEST_F(AgentProcessTest, ASecondAgentLeavesThePortToTheFirst)
{
    ChildAgent first(homeOf("first"), kNoDisplay);
    ASSERT_TRUE(first.waitForLog("資料接收及處理程序已啟動, port=45500")) << first.log();
    ChildAgent second(homeOf("second"), kNoDisplay);
    EXPECT_TRUE(second.waitForLog("執行 detectPort(45500) 失敗(使用中)")) << second.log();
    EXPECT_TRUE(second.running());
    EXPECT_TRUE(isSessionToken(tokenOf(postForm("InitDLL=pkcs11"))));
    EXPECT_EQ(second.log().find("資料接收及處理程序已啟動"), std::string::npos);
}

TEST_F(AgentProcessTest, RetryBeforeAnyRequestAnswersAnEmptyBody)
{
    ChildAgent agent(homeOf("agent"), kNoDisplay);
    ASSERT_TRUE(agent.waitForLog("資料接收及處理程序已啟動")) << agent.log();
    const CommandResult retry =
        curl({"-i", "-H", std::string("Origin: ") + kAllowedOrigin, "--data-raw", "retry", "https://127.0.0.1:45500/"});
    EXPECT_EQ(retry.out, expectedHead(0) + "\n");
    EXPECT_NE(agent.log().find("httpBody retry"), std::string::npos);
}

TEST_F(AgentProcessTest, NoLogLineShowsAPin)
{
    ChildAgent agent(homeOf("agent"), kNoDisplay);
    ASSERT_TRUE(agent.waitForLog("資料接收及處理程序已啟動")) << agent.log();
    const std::string pin = "48213957";
    const std::string token = tokenOf(postForm("InitDLL=pkcs11"));
    postForm("ExecMethod=Login&Param1=" + pin + "&DLLToken=" + token);
    curl({"-H", std::string("Origin: ") + kAllowedOrigin,
          "https://127.0.0.1:45500/?ExecMethod=Login&Param1=" + pin + "&DLLToken=" + token});
    ASSERT_TRUE(agent.waitForLog("httpReqInfo httpBody"));
    const std::string log = agent.log();
    EXPECT_EQ(log.find(pin), std::string::npos) << log;
    EXPECT_NE(log.find("Param1=******"), std::string::npos);
}

TEST_F(AgentProcessTest, AServerWithoutAUsableSettingServesNothing)
{
    struct Case {
        std::string name;
        std::string brokenFile;
        std::string replacement;
        std::string logLine;
    };
    const std::string otherKey = runCommand({"openssl", "genrsa", "2048"}).out;
    const std::vector<Case> cases = {
        {"no certificate", "server.crt", "", "執行 SSL_CTX_use_certificate() 失敗"},
        {"key of another certificate", "server.key", otherKey, "執行 SSL_CTX_use_RSAPrivateKey() 失敗"},
    };
    for (const Case& c : cases) {
        makeSettings(settings);
        writeFile(settings + "/" + c.brokenFile, c.replacement);
        ChildAgent agent(homeOf(c.brokenFile), kNoDisplay);
        EXPECT_TRUE(agent.waitForLog("執行 loadCertificate() 失敗")) << c.name << "\n" << agent.log();
        EXPECT_NE(agent.log().find(c.logLine), std::string::npos) << c.name;
        EXPECT_TRUE(agent.running()) << c.name;
        EXPECT_FALSE(portAccepts(kPort)) << c.name;
    }
}

} // namespace
} // namespace orvane::test
