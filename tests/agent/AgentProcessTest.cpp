// The OrvaneAgent program itself, started as a child process with a test
// home: its start-up, a second agent on the taken port, and its whole log
// (the agent's lines and the system log lines, both on stderr).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "AgentTestSupport.h"

extern char** environ;

namespace agent_test {
namespace {

// One OrvaneAgent process whose stderr goes to a file; killed when it goes.
class ChildAgent {
public:
    explicit ChildAgent(const std::string& logFile) : logFile_(logFile) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char* argv[] = {const_cast<char*>(ORVANE_AGENT_PROGRAM), nullptr};
        if (::posix_spawn(&pid_, ORVANE_AGENT_PROGRAM, &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildAgent() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ChildAgent(const ChildAgent&) = delete;
    ChildAgent& operator=(const ChildAgent&) = delete;

    std::string log() const { return readFile(logFile_); }

    bool waitForLog(const std::string& part, std::chrono::milliseconds limit = 20s) const {
        const auto deadline = Clock::now() + limit;
        while (log().find(part) == std::string::npos) {
            if (Clock::now() > deadline || !running())
                return log().find(part) != std::string::npos;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    std::string logFile_;
    pid_t pid_ = -1;
};

class AgentProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() + "/.config").c_str(), 1);
        makeSettings(settings);
        // Nothing else may hold the port when an agent is to start here.
        ASSERT_FALSE(portAccepts(kPort));
    }

    std::string logPath(const std::string& name) const { return home.path() + "/" + name; }

    CommandResult curl(const std::vector<std::string>& extra) {
        return runCommand(curlArgs(settings + "/ca.crt", extra));
    }

    std::string postForm(const std::string& form) {
        return curl({"-H", std::string("Origin: ") + kAllowedOrigin, "--data-raw", form,
                     "https://127.0.0.1:45500/"})
            .out;
    }

    TempDir home;
    const std::string settings = home.path() + "/.config/orvane-agent";
};

TEST_F(AgentProcessTest, ASecondAgentLeavesThePortToTheFirst) {
    ChildAgent first(logPath("first.log"));
    ASSERT_TRUE(first.waitForLog("資料接收及處理程序已啟動, port=45500")) << first.log();
    ChildAgent second(logPath("second.log"));
    EXPECT_TRUE(second.waitForLog("執行 detectPort(45500) 失敗(使用中)")) << second.log();
    EXPECT_TRUE(second.running());
    EXPECT_TRUE(isSessionToken(tokenOf(postForm("InitDLL=pkcs11"))));
    EXPECT_EQ(second.log().find("資料接收及處理程序已啟動"), std::string::npos);
}

TEST_F(AgentProcessTest, RetryBeforeAnyRequestAnswersAnEmptyBody) {
    ChildAgent agent(logPath("agent.log"));
    ASSERT_TRUE(agent.waitForLog("資料接收及處理程序已啟動")) << agent.log();
    const CommandResult retry =
        curl({"-i", "-H", std::string("Origin: ") + kAllowedOrigin, "--data-raw", "retry", "https://127.0.0.1:45500/"});
    EXPECT_EQ(retry.out, expectedHead(0) + "\n");
    EXPECT_NE(agent.log().find("httpBody retry"), std::string::npos);
}

TEST_F(AgentProcessTest, NoLogLineShowsAPin) {
    ChildAgent agent(logPath("agent.log"));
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

TEST_F(AgentProcessTest, AServerWithoutAUsableSettingServesNothing) {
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
        ChildAgent agent(logPath("agent.log"));
        EXPECT_TRUE(agent.waitForLog("執行 loadCertificate() 失敗")) << c.name << "\n" << agent.log();
        EXPECT_NE(agent.log().find(c.logLine), std::string::npos) << c.name;
        EXPECT_TRUE(agent.running()) << c.name;
        EXPECT_FALSE(portAccepts(kPort)) << c.name;
    }
}

} // namespace
} // namespace agent_test
