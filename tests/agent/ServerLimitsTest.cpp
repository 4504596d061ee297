// The bounds that keep one connection from holding the agent: a connection
// that never sends, a request that never completes, a request that is too
// large, the number of connections read at once. The server here runs with
// short bounds.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ClientConnection.h"
#include "InProcessAgent.h"

namespace orvane::test {
namespace {

constexpr std::size_t kMostConnections = 8;

HttpServerLimits shortLimits()
{
    HttpServerLimits limits;
    limits.requestTime = 2s;
    limits.requestBytes = 64 * 1024;
    limits.connections = kMostConnections;
    return limits;
}

class ServerLimitsTest : public ::testing::Test {
protected:
    InProcessAgent& agent = InProcessAgent::instance(shortLimits());

    std::string newSessionBody()
    {
        TlsClient client(agent.caFile());
        client.send(formPost("InitDLL=pkcs11"));
        return splitAnswer(client.readAll()).body;
    }
};

TEST_F(ServerLimitsTest, AConnectionThatNeverSendsIsClosed)
{
    UniqueFd silent = connectToAgent();
    ASSERT_TRUE(silent.valid());
    const auto connected = Clock::now();
    // Others are served meanwhile.
    EXPECT_TRUE(isSessionToken(tokenOf(newSessionBody())));

    timeval timeout{10, 0};
    ::setsockopt(silent.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char byte = 0;
    EXPECT_EQ(::recv(silent.get(), &byte, 1, 0), 0) << "the agent closes the silent connection";
    EXPECT_GE(Clock::now() - connected, 1s);
}

TEST_F(ServerLimitsTest, ARequestThatNeverCompletesIsCutAtTheDeadline)
{
    const auto started = Clock::now();
    TlsClient client(agent.caFile());
    ASSERT_TRUE(client.connected());
    client.send(requestText("POST", "/", {{"Origin", kAllowedOrigin}, {"Content-Length", "100"}}, "", false));
    // One byte every 100 ms: never a 200 ms pause, never the announced length.
    // A busy machine can hold this thread back past the server's pause rule;
    // the longest gap between two bytes says whether it did.
    bool answered = false;
    Clock::duration longestGap{};
    auto lastSend = Clock::now();
    while (!answered && Clock::now() - started < 10s) {
        client.send("x");
        const auto sent = Clock::now();
        longestGap = std::max(longestGap, sent - lastSend);
        lastSend = sent;
        answered = client.answerWaiting(100ms);
    }
    ASSERT_TRUE(answered);
    if (Clock::now() - started < 2s) {
        EXPECT_GE(longestGap, ClientConnection::kPeerPause / 2)
            << "answered before the deadline although the bytes kept coming";
    }
    const Answer answer = splitAnswer(client.readAll());
    EXPECT_EQ(answer.head, expectedHead(0));
    EXPECT_TRUE(isSessionToken(tokenOf(newSessionBody())));
}

TEST_F(ServerLimitsTest, APageThatPausesBetweenItsHandshakeAndItsRequestIsServed)
{
    // The pause is longer than the one that ends a request, well within the
    // time a request may take. A busy machine that holds this thread past
    // that time spoils the attempt, and it is made again.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const auto started = Clock::now();
        TlsClient client(agent.caFile());
        ASSERT_TRUE(client.connected());
        std::this_thread::sleep_for(3 * ClientConnection::kPeerPause);
        client.send(formPost("InitDLL=pkcs11"));
        const bool inTime = Clock::now() - started < 1s;
        const std::string body = splitAnswer(client.readAll()).body;
        if (inTime) {
            EXPECT_TRUE(isSessionToken(tokenOf(body))) << "answered: " << body;
            return;
        }
    }
    GTEST_SKIP() << "the machine never let the request go within its time";
}

TEST_F(ServerLimitsTest, ATooLargeRequestIsRefusedAndTheNextIsServed)
{
    const std::string body = "InitDLL=pkcs11&padding=" + std::string(100 * 1024, 'a');
    TlsClient client(agent.caFile());
    const std::string request = formPost(body);
    for (std::size_t at = 0; at < request.size(); at += 16 * 1024)
        client.send(request.substr(at, 16 * 1024));
    const Answer answer = splitAnswer(client.readAll());
    EXPECT_EQ(answer.head, expectedHead(0));
    EXPECT_EQ(answer.body, "");
    EXPECT_TRUE(isSessionToken(tokenOf(newSessionBody())));
}

TEST_F(ServerLimitsTest, AtTheConnectionLimitIdleConnectionsGoBeforeAPageInTheMiddleOfItsRequest)
{
    TlsClient page(agent.caFile());
    ASSERT_TRUE(page.connected());
    const std::string body = "InitDLL=pkcs11";
    page.send(requestText("POST", "/", {{"Origin", kAllowedOrigin}, {"Content-Length", std::to_string(body.size())}},
                          "", false));
    // Twice the limit of connections that never send anything, opened
    // while the page sends its body a byte at a time.
    std::vector<UniqueFd> idle;
    for (std::size_t i = 0; i < 2 * kMostConnections; i += 2) {
        idle.push_back(connectToAgent());
        idle.push_back(connectToAgent());
        page.send(body.substr(i / 2, 1));
        std::this_thread::sleep_for(50ms);
    }
    page.send(body.substr(kMostConnections));
    EXPECT_TRUE(isSessionToken(tokenOf(splitAnswer(page.readAll()).body)));

    // Every idle connection beyond the limit was closed to make room, long
    // before the 2 s a connection may wait.
    const auto closed = [&] {
        std::size_t count = 0;
        for (const UniqueFd& fd : idle) {
            pollfd watched{fd.get(), POLLIN, 0};
            count += ::poll(&watched, 1, 0) > 0 ? 1 : 0;
        }
        return count;
    };
    const auto deadline = Clock::now() + 1s;
    while (closed() < kMostConnections + 1 && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(closed(), kMostConnections + 1);
}

} // namespace
} // namespace orvane::test
