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

namespace orvane::test {


class CapiSession {
public:
    explicit CapiSession(std::string caFile) : caFile_(std::move(caFile))
    {
        token_ = tokenOf(curlPostForm(caFile_, "InitDLL=CAPI"));
    }

    std::string call(const std::string& method, const std::vector<std::string>& params = {}) const
    {
        return curlPostForm(caFile_, methodForm(token_, method, params));
    }

    std::string authenticate() const
    {
        const std::string challenge = resultOf(call("GetServerAuth"));
        return call("VerifyServerResponse", {responseTo(kText, challenge)});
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
        makeSettings(settings);
        writeFile(settings + "/peer-auth-text", kText + "\n");
        ASSERT_FALSE(portAccepts(kPort));
        startAgent();
    }

    // A new agent process (the running one stopped first) and a new session.
    void startAgent()
    {
        page.reset();
        agent.reset();
        agent = std::make_unique<ChildAgent>(home.path() + "/agent",
                                             std::vector<std::string>{"DISPLAY=", "WAYLAND_DISPLAY="});
        // The log files stay across runs: this run's line is one more.
        ASSERT_TRUE(agent->waitForLogCount(kStarted, ++starts)) << agent->log();
        page = std::make_unique<CapiSession>(settings + "/ca.crt");
    }

    std::string file(const std::string& name) const { return home.path() + "/" + name; }

    TempDir home;
    const std::string settings = home.path() + "/.config/orvane-agent";
    TestPki pki;
    std::unique_ptr<ChildAgent> agent;
    std::size_t starts = 0;
    std::unique_ptr<CapiSession> page;
};

} // namespace orvane::test
