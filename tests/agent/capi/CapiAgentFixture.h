#pragma once
// The OrvaneAgent program started afresh for each test, with a home folder
// of its own (log files in ~/.zela/ZELAAgent) and the certificate library
// beside it, and one PFX session of a page over HTTPS; the openssl command
// line checks what it answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "ChildAgent.h"
#include "TokenAgentFixture.h"
#include "TokenTestSupport.h"
#include "support/test_pki.h"

namespace capi_agent {

inline const std::string kText = "0A1B2C3D-4E5F-6071-8293";
inline const std::string kStarted = "資料接收及處理程序已啟動";

using token_test::base64;
using token_test::openssl;
using token_test::unbase64;

class CapiSession {
public:
    explicit CapiSession(std::string caFile) : caFile_(std::move(caFile))
    {
        token_ = agent_test::tokenOf(agent_test::curlPostForm(caFile_, "InitDLL=CAPI"));
    }

    std::string call(const std::string& method, const std::vector<std::string>& params = {}) const
    {
        return agent_test::curlPostForm(caFile_, token_test::methodForm(token_, method, params));
    }

    std::string authenticate() const
    {
        const std::string challenge = token_test::resultOf(call("GetServerAuth"));
        return call("VerifyServerResponse", {token_test::responseTo(kText, challenge)});
    }

private:
    std::string caFile_;
    std::string token_;
};

class CapiAgentFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() + "/.config").c_str(), 1);
        agent_test::makeSettings(settings);
        agent_test::writeFile(settings + "/peer-auth-text", kText + "\n");
        ASSERT_FALSE(agent_test::portAccepts(agent_test::kPort));
        startAgent();
    }

    // A new agent process (the running one stopped first) and a new session.
    void startAgent()
    {
        page.reset();
        agent.reset();
        agent = std::make_unique<agent_test::ChildAgent>(home.path() + "/agent",
                                                         std::vector<std::string>{"DISPLAY=", "WAYLAND_DISPLAY="});
        // The log files stay across runs: this run's line is one more.
        ASSERT_TRUE(agent->waitForLogCount(kStarted, ++starts)) << agent->log();
        page = std::make_unique<CapiSession>(settings + "/ca.crt");
    }

    std::string file(const std::string& name) const { return home.path() + "/" + name; }

    agent_test::TempDir home;
    const std::string settings = home.path() + "/.config/orvane-agent";
    orvane::test::TestPki pki;
    std::unique_ptr<agent_test::ChildAgent> agent;
    std::size_t starts = 0;
    std::unique_ptr<CapiSession> page;
};

} // namespace capi_agent
