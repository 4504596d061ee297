// Hostile calls of the token service on the OrvaneAgent program with a
// SoftHSM2 token: files that would block or exhaust the agent, a body-only
// "retry" after a secret answer, a session token or a challenge, the fixed
// challenge answer of a fresh session, Id lists that would hold the main
// thread, floods of anonymous sessions, and what the logs keep of them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "TokenAgentFixture.h"

namespace {

using namespace std::chrono_literals;
using orvane::test::Clock;
using orvane::test::kText;
using orvane::test::resultOf;

#ifdef __SANITIZE_ADDRESS__
constexpr auto kQuickSign = 5s;
#else
constexpr auto kQuickSign = 1s;
#endif

class HostileTokenTest : public orvane::test::TokenPageTest {};

TEST_F(HostileTokenTest, FilesThatAreNoRegularFileOrTooLargeAnswer8002AtOnce)
{
    startWithToken();
    ASSERT_NO_FATAL_FAILURE(logIn());
    ASSERT_EQ(page->call("SelectCert", {"1"}), "||0||0||");
    const std::string fifo = file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = file("huge.bin");
    orvane::test::writeFile(huge, "");
    ASSERT_EQ(::truncate(huge.c_str(), (off_t{1} << 30) + 1), 0);
    const std::string small = file("small.bin");
    orvane::test::writeFile(small, "data");

    for (const std::string method : {"HashFile", "SignPKCS1ByFile", "SignPKCS7ByFile"}) {
        for (const std::string& path : {fifo, home.path(), huge}) {
            SCOPED_TRACE(method + " " + path);
            const auto started = Clock::now();
            EXPECT_EQ(page->call(method, {path, "2"}), "||0||8002||");
            EXPECT_LT(Clock::now() - started, 5s);
        }
        EXPECT_EQ(page->call(method, {small, "2"}), "||0||0||") << method;
    }
}

TEST_F(HostileTokenTest, ARetryWithoutSessionNeverReplaysASecretAnswer)
{
    startWithToken();
    ASSERT_NO_FATAL_FAILURE(logIn());
    const std::string key = "0123456789ABCDEFFEDCBA9876543210A1B2C3D4E5F60718";
    ASSERT_EQ(page->call("SymEncrypt", {key, "Secret plaintext"}), "||0||0||");
    const std::string cipher = resultOf(page->call("GetSymEncryptedData"));
    ASSERT_EQ(page->call("SymDecrypt", {key, cipher}), "||0||0||");
    const std::string decrypted = page->call("GetSymDecryptedData");
    ASSERT_NE(resultOf(decrypted), "");

    const auto bodyRetry = [&] { return orvane::test::curlPostForm(caFile(), "retry"); };
    EXPECT_EQ(bodyRetry(), "");
    // The session's own "retry" still answers it, and that answer is just as
    // secret for a body-only retry.
    EXPECT_EQ(page->call("retry"), decrypted);
    EXPECT_EQ(bodyRetry(), "");
    // An answer that is not secret is kept as before.
    EXPECT_EQ(page->call("GetAuthenState"), "||0||0||");
    EXPECT_EQ(bodyRetry(), "||0||0||");
}

// Another local process polls the body-only "retry" while pages open their
// sessions and answer their challenges.
TEST_F(HostileTokenTest, ABareRetryNeverCapturesASessionTokenOrAChallenge)
{
    startAgent();
    const auto bodyRetry = [&] { return orvane::test::curlPostForm(caFile(), "retry"); };
    int polls = 0;
    int captured = 0;
    const auto poll = [&](const std::string& step) {
        const std::string replayed = bodyRetry();
        ++polls;
        captured += !replayed.empty();
        EXPECT_EQ(replayed, "") << step;
    };
    for (int flow = 0; flow < 5; ++flow) {
        const orvane::test::TokenSession session(caFile());
        ASSERT_TRUE(orvane::test::isSessionToken(session.token()));
        poll("InitDLL");
        const std::string challenge = resultOf(session.call("GetServerAuth"));
        poll("GetServerAuth");
        ASSERT_EQ(session.call("VerifyServerResponse", {orvane::test::responseTo(kText, challenge)}), "||0||0||");
        poll("VerifyServerResponse");
        // The session's own "retry" still answers its challenge.
        const std::string again = session.call("GetServerAuth");
        EXPECT_EQ(session.call("retry"), again);
        poll("the session's retry");
    }
    std::printf("[ FIGURES  ] bare retry polls: %d, answers captured: %d\n", polls, captured);
}

// A flood of new sessions reaches the session cap; the page that passed its
// challenge keeps its session.
TEST_F(HostileTokenTest, AnonymousSessionsNeverEndAPageSessionPastItsChallenge)
{
    startAgent();
    ASSERT_EQ(page->authenticate(kText), "||0||0||");
    const int flood = 1100;
    int opened = 0;
    for (int i = 0; i < flood; ++i) {
        orvane::test::TlsClient client(caFile());
        client.send(orvane::test::formPost("InitDLL=pkcs11"));
        opened +=
            orvane::test::isSessionToken(orvane::test::tokenOf(orvane::test::splitAnswer(client.readAll(10s)).body));
    }
    std::printf("[ FIGURES  ] anonymous sessions opened: %d of %d\n", opened, flood);
    EXPECT_GT(opened, 1000);
    EXPECT_EQ(page->call("GetAuthenState"), "||0||0||");
}

// A page's whole flow leaves neither its session token nor its challenge or
// the answer to it in any log.
TEST_F(HostileTokenTest, NoLogKeepsASessionTokenOrAChallengeOrItsAnswer)
{
    startAgent();
    const std::string challenge = resultOf(page->call("GetServerAuth"));
    const std::string response = orvane::test::responseTo(kText, challenge);
    ASSERT_EQ(page->call("VerifyServerResponse", {response}), "||0||0||");
    ASSERT_EQ(page->call("GetAuthenState"), "||0||0||");
    ASSERT_EQ(page->call("SetTokenType", {"2"}), "||0||0||");
    ASSERT_TRUE(agent->waitForLogCount("httpReqInfo httpBody", 5));

    const std::string log = agent->log();
    ASSERT_NE(agent->systemLog().find("httpReqInfo httpBody"), std::string::npos);
    EXPECT_EQ(log.find(page->token()), std::string::npos);
    EXPECT_NE(log.find("DLLToken=" + page->token().substr(0, 8) + "..."), std::string::npos);
    EXPECT_EQ(log.find(challenge.substr(0, 64)), std::string::npos);
    EXPECT_EQ(log.find(response), std::string::npos);
}

// What requests of no authenticated session add to the system log: a second
// flood as large as the first adds a small part of what the first did.
TEST_F(HostileTokenTest, AnonymousRequestsAddBoundedLinesToTheSystemLog)
{
    startAgent();
    constexpr int kRequests = 400;
    // On a busy machine the agent may cut a request whose sender was held up
    // past its 2 s per connection: a few unanswered ones are allowed.
    constexpr int kMostUnanswered = 10;
    const auto flood = [&] {
        const std::size_t before = agent->systemLog().size();
        int answered = 0;
        for (int i = 0; i < kRequests; ++i) {
            orvane::test::TlsClient client(caFile());
            client.send(orvane::test::formPost("ExecMethod=GetServerAuth&DLLToken=" + page->token()));
            if (client.readAll(60s).find("||0||") != std::string::npos)
                ++answered;
        }
        EXPECT_GE(answered, kRequests - kMostUnanswered);
        return agent->systemLog().size() - before;
    };
    const std::size_t first = flood();
    const std::size_t second = flood();
    std::printf(
        "[ FIGURES  ] system log growth: %zu bytes for the first 400 anonymous requests, %zu for the next "
        "400\n",
        first, second);
    EXPECT_LT(second, first / 4);
}

TEST_F(HostileTokenTest, AFreshSessionRefusesTheFixedAnswerUntilAChallengeIsDrawn)
{
    startAgent();
    // The answer for N = 0, the same in every session.
    const std::string fixed = orvane::test::digestFor(kText, 1);
    EXPECT_EQ(page->call("VerifyServerResponse", {fixed}), "||0||3003||");
    EXPECT_EQ(page->call("Login", {orvane::test::kPin}), "||0||3003||");
    EXPECT_EQ(page->authenticate(kText), "||0||0||");
}

// A core image of the agent must not show the PIN once its requests are
// answered: neither the request text, the parsed parameters, the converted
// arguments nor the TLS records keep a copy.
TEST_F(HostileTokenTest, NoCopyOfThePinStaysInTheAgentsMemory)
{
    startWithToken();
    const auto copiesOf = [&](const std::string& secret) {
        // A few calls after the secret's own, as a page goes on.
        for (int call = 0; call < 3; ++call)
            EXPECT_EQ(page->call("GetAuthenState"), "||0||0||");
        return orvane::test::occurrencesInMemory(agent->pid(), secret);
    };
    ASSERT_NO_FATAL_FAILURE(logIn());
    EXPECT_EQ(copiesOf(orvane::test::kPin), 0u) << "after Login";
    const std::string newPin = "26048173";
    ASSERT_EQ(page->call("ChangePin", {orvane::test::kPin, newPin}), "||0||0||");
    EXPECT_EQ(copiesOf(orvane::test::kPin), 0u) << "after ChangePin";
    EXPECT_EQ(copiesOf(newPin), 0u) << "after ChangePin";
}

TEST_F(HostileTokenTest, IfxSignTakesAThousandIdsQuicklyAndRefusesMore)
{
    startWithToken();
    ASSERT_NO_FATAL_FAILURE(logIn());
    ASSERT_EQ(page->call("SelectCert", {"1"}), "||0||0||");
    std::string message = "<IFX>";
    std::string ids;
    for (int i = 0; i < 1001; ++i) {
        message += "<Rq Id=\"r" + std::to_string(i) + "\"><Amt>" + std::to_string(i) + "</Amt></Rq>";
        ids += (i == 0 ? "r" : ",r") + std::to_string(i);
    }
    message += "</IFX>";
    const std::string thousand = ids.substr(0, ids.rfind(','));

    // The fastest of three calls, so that a busy machine does not decide.
    auto fastest = std::chrono::milliseconds::max();
    for (int call = 0; call < 3; ++call) {
        const auto started = Clock::now();
        EXPECT_EQ(page->call("IFXSign", {message, "sig", thousand, "0"}), "||0||0||");
        fastest = std::min(fastest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started));
    }
    std::printf("[ FIGURES  ] IFXSign with 1000 Ids over HTTPS: %lld ms\n", static_cast<long long>(fastest.count()));
    EXPECT_LT(fastest, kQuickSign);
    EXPECT_NE(resultOf(page->call("GetIFXSignData")).find("#r999"), std::string::npos);

    EXPECT_EQ(page->call("IFXSign", {message, "sig", ids, "0"}), "||0||5005||");
    EXPECT_EQ(page->call("GetErrorMsg"), "||0||Wrong parameters||");
    EXPECT_EQ(page->call("GetIFXSignData"), "||0||||");
}

} // namespace
