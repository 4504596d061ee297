// The port probe and the server's start-up in a network namespace whose
// kernel has one source port to give connections: the server's own. A connect
// to that port with nothing listening is then given the port itself as its
// source and meets its own SYN, as one probe in some ten thousand does on an
// ordinary machine.
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "InProcessAgent.h"
#include "LoopbackSocket.h"
#include "support/wait_until.h"

namespace orvane::test {
namespace {

const std::string kPortRange = "/proc/sys/net/ipv4/ip_local_port_range";

class SelfConnectingPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        ordinaryRange_ = readFile(kPortRange);
        writeFile(kPortRange, std::to_string(kPort) + " " + std::to_string(kPort));
    }

    void TearDown() override { restoreRange(); }

    void restoreRange()
    {
        if (!ordinaryRange_.empty())
            writeFile(kPortRange, ordinaryRange_);
        ordinaryRange_.clear();
    }

private:
    std::string ordinaryRange_;
};

bool canListenOn(int port)
{
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopbackAddress(port);
    return ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(listener.get(), 1) == 0;
}

TEST_F(SelfConnectingPort, AProbeThatMeetsItselfFindsThePortFreeAndLeavesNothingOnIt)
{
    for (int probe = 0; probe < 3; ++probe)
        EXPECT_FALSE(portAccepts(kPort)) << "probe " << probe;
    EXPECT_TRUE(canListenOn(kPort));
}

TEST_F(SelfConnectingPort, TheServerStartsAndServes)
{
    InProcessAgent& agent = InProcessAgent::instance();
    // Clients need source ports of their own.
    restoreRange();
    // A client that a busy machine holds up past the agent's 2 s per
    // connection is cut, as it should be: the page then asks again.
    EXPECT_TRUE(waitUntil([&] { return isSessionToken(tokenOf(curlPostForm(agent.caFile(), "InitDLL=PKCS11"))); },
                          std::chrono::seconds(60)));
}

} // namespace
} // namespace orvane::test
