// The agent's server on the real port, called by real TLS clients: curl,
// openssl s_client and an OpenSSL client that sends record by record.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "InProcessAgent.h"
#include "TestWorker.h"
#include "platform/MainThread.h"
#include "platform/Notifications.h"
#include "platform/Uuid.h"

namespace orvane::test {
namespace {

// The closing slash matters: tests append "?name=value" directly to this address.
const std::string kUrl = "https://127.0.0.1:45500/";

// The sockets this process holds on descriptors above `lowest`.
std::size_t socketsAbove(int lowest)
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // A descriptor can be closed by another thread between being listed and being read. The
        // error code keeps that from throwing; the target is then empty and is not counted.
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (std::stoi(entry.path().filename().string()) > lowest && target.rfind("socket:", 0) == 0)
            ++count;
    }
    return count;
}
// Answers have the form ||code||text||, with 0 for success and -1 for failure.
const std::string kTokenFail = "||-1||DLLToken fail||";

// All tests share the one agent of the process, so its log lines and sessions pile up from test to
// test. Tests therefore work with tokens of their own, and where a line must or must not be new
// they compare counts taken before and after.
class ServerTest : public ::testing::Test {
protected:
    InProcessAgent& agent = InProcessAgent::instance();

    // A worker entered in the registry, as a live session.
    std::string addWorker(TestWorker** worker = nullptr)
    {
        const std::string token = platform::newUuidString();
        // The registry is changed on the main thread, where requests are run, so no lock is
        // needed. The pointer handed out is owned by the registry and holds only until the entry
        // is erased or the registry cleared.
        agent.onMainThread([&] {
            auto created = std::make_unique<TestWorker>(token);
            if (worker)
                *worker = created.get();
            agent.server().getWorkers()[token] = std::move(created);
        });
        return token;
    }

    std::vector<std::string> servicesOf(TestWorker* worker)
    {
        std::vector<std::string> services;
        // Copied on the main thread, so the list cannot change while it is read. onMainThread
        // waits for the function, which makes capturing locals by reference sound.
        agent.onMainThread([&] { services = worker->services; });
        return services;
    }

    CommandResult curl(const std::vector<std::string>& extra) { return runCommand(curlArgs(agent.caFile(), extra)); }

    // The body curl receives for a form POST from the origin.
    std::string postForm(const std::string& form, const std::string& origin = kAllowedOrigin)
    {
        // With --data-raw curl sends the form as it stands, even a leading "@", and makes the
        // request a POST.
        const CommandResult result = curl({"-H", "Origin: " + origin, "--data-raw", form, kUrl});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }

    // A client that has sent the records, each as one TLS record.
    TlsClient sent(const std::vector<std::string>& records)
    {
        // The client is returned with its connection still open, so the caller decides whether to
        // read the answer, time it or drop the connection.
        TlsClient client(agent.caFile());
        EXPECT_TRUE(client.connected());
        for (const std::string& record : records)
            client.send(record);
        return client;
    }

    // The whole answer to a request text sent as TLS records.
    Answer exchange(const std::vector<std::string>& records) { return splitAnswer(sent(records).readAll()); }
    // The vector type is spelled out on purpose: plain braces around the string would match this
    // same overload again.
    Answer exchange(const std::string& request) { return exchange(std::vector<std::string>{request}); }

    // The answer, and the milliseconds from the last record sent to its end.
    std::pair<Answer, long> timedExchange(const std::vector<std::string>& records)
    {
        TlsClient client = sent(records);
        // The clock starts after the last record has been sent, which leaves the TLS handshake out
        // of the measured time.
        const auto start = Clock::now();
        Answer answer = splitAnswer(client.readAll());
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        return {answer, static_cast<long>(elapsed.count())};
    }
};

TEST_F(ServerTest, InitDllAnswersAFreshTokenForEveryKnownKind)
{
    std::set<std::string> tokens;
    // The kind is recognised in any letter case, as "PKCS11" and "xCaPiX" show. ATM and card
    // receive a token as well, though no worker stands behind it.
    for (const std::string kind : {"pkcs11", "PKCS11", "xCaPiX", "pkcs11capi", "ATM", "card"}) {
        const std::string body = postForm("InitDLL=" + kind);
        const std::string token = tokenOf(body);
        EXPECT_TRUE(isSessionToken(token)) << kind << ": " << body;
        tokens.insert(token);
    }
    // A set keeps equal tokens once, so six entries prove that no token was given twice.
    EXPECT_EQ(tokens.size(), 6u);
    EXPECT_TRUE(agent.log().contains("call processRequest() 執行 InitDLL"));
}

TEST_F(ServerTest, RefusedSessionsAnswerDllTokenFail)
{
    struct Case {
        std::string form;
        std::string logLine;
    };
    // The page sees the same answer for every refusal; only the log tells an empty kind, an
    // unknown kind, a missing token and an unknown session apart.
    const std::vector<Case> cases = {
        {"InitDLL=", "call newWorker() 失敗，InitDLL 內容錯誤"},
        {"InitDLL=soft", "call newWorker() 失敗，InitDLL 內容識別錯誤 : soft"},
        {"ExecMethod=GetVersion", "call processRequest() 失敗，DLLToken 內容錯誤"},
        {"ExecMethod=GetVersion&DLLToken=", "call processRequest() 失敗，DLLToken 內容錯誤"},
        {"ExecMethod=GetVersion&DLLToken=no-such-session", "call processRequest() 失敗，找不到指定的 作業物件"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(postForm(c.form), kTokenFail) << c.form;
        EXPECT_TRUE(agent.log().contains(c.logLine)) << c.logLine;
    }
}

TEST_F(ServerTest, AtmAndCardTokensLeadNowhere)
{
    for (const std::string kind : {"ATM", "CARD"}) {
        const std::string token = tokenOf(postForm("InitDLL=" + kind));
        ASSERT_TRUE(isSessionToken(token));
        // The token looks like any other, but no session is found under it, so even the version is
        // refused.
        EXPECT_EQ(postForm("ExecMethod=GetVersion&DLLToken=" + token), kTokenFail);
    }
}

TEST_F(ServerTest, VersionIsAnsweredForALiveSessionWithoutItsWorker)
{
    TestWorker* worker = nullptr;
    const std::string token = addWorker(&worker);
    EXPECT_EQ(postForm("ExecMethod=GetVersion&DLLToken=" + token), "||0||4.3.1.6||");
    EXPECT_EQ(postForm("DLLToken=" + token + "&ExecMethod=GetAgentVersion"), "||0||4.3.1.6||");
    // The empty list shows that the server answered both names itself. The token still has to
    // belong to a live session, as the call without one shows.
    EXPECT_TRUE(servicesOf(worker).empty());
    EXPECT_EQ(postForm("ExecMethod=GetVersion"), kTokenFail);
}

TEST_F(ServerTest, CallsOfASessionGoToItsWorker)
{
    TestWorker* worker = nullptr;
    const std::string token = addWorker(&worker);
    // A plus sign in the form is taken literally, so "a+b" and "a%2Bb" reach the worker as the
    // same text.
    EXPECT_EQ(postForm("ExecMethod=Echo&Param1=a+b&DLLToken=" + token), "||0||a+b||");
    EXPECT_EQ(postForm("ExecMethod=Echo&Param1=a%2Bb&DLLToken=" + token), "||0||a+b||");
    // InitDLL together with a live token is the worker's call, named InitDLL.
    EXPECT_EQ(postForm("InitDLL=pkcs11&DLLToken=" + token), "||0||InitDLL||");
    // An empty POST body takes the query string; a body with parameters wins.
    const std::string query = kUrl + "?ExecMethod=Echo&Param1=from-query&DLLToken=" + token;
    // curl sends -X POST without data as a POST with an empty body, so only the query string can
    // supply the parameters.
    const CommandResult fromQuery = curl({"-H", std::string("Origin: ") + kAllowedOrigin, "-X", "POST", query});
    EXPECT_EQ(fromQuery.out, "||0||from-query||");
    // The query string still says from-query; the body carries a complete set of parameters of its
    // own, and those are used.
    const CommandResult fromBody = curl({"-H", std::string("Origin: ") + kAllowedOrigin, "--data-raw",
                                         "ExecMethod=Echo&Param1=from-body&DLLToken=" + token, query});
    EXPECT_EQ(fromBody.out, "||0||from-body||");
    // Five calls in the order they were sent. This also proves that the InitDLL with a live token
    // reached the worker and opened no new session.
    EXPECT_EQ(servicesOf(worker), (std::vector<std::string>{"Echo", "Echo", "InitDLL", "Echo", "Echo"}));
}

TEST_F(ServerTest, AnAnswerThePeerCanNoLongerTakeIsLogged)
{
    TestWorker* worker = nullptr;
    const std::string token = addWorker(&worker);
    // Two promises fix the order of events: the worker reports through the first that the call has
    // begun, then waits on the second until the client is gone.
    std::promise<void> entered;
    std::promise<void> release;
    agent.onMainThread([&] {
        worker->duringCall = [&] {
            entered.set_value();
            release.get_future().wait();
        };
    });
    TlsClient client = sent({formPost("ExecMethod=Echo&Param1=gone&DLLToken=" + token)});
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    // The connection is dropped while the worker is still inside its call. Only then may the call
    // return, so the answer is certain to meet a peer that has left.
    client.reset();
    release.set_value();
    // The write happens on the agent's side some time after the release, hence the waiting instead
    // of a plain look at the log.
    EXPECT_TRUE(agent.log().waitFor("執行 SSL_write() 失敗, "));
    // The function refers to promises on this test's stack, while the worker stays in the
    // registry. It must be taken out before the test returns.
    agent.onMainThread([&] { worker->duringCall = nullptr; });
}

TEST_F(ServerTest, AnswersCarryTheFixedHeadWithUtf8ByteLength)
{
    const std::string token = addWorker();
    const std::string chinese = "中文簽章";
    const std::string request =
        formPost("ExecMethod=Echo&Param1=%E4%B8%AD%E6%96%87%E7%B0%BD%E7%AB%A0&DLLToken=" + token);
    // With -quiet, s_client prints only what the server sent and does not quit when its input
    // ends, so the output is the raw answer. -verify_return_error makes it fail on a certificate
    // that the CA file does not vouch for.
    const CommandResult raw = runCommand({"openssl", "s_client", "-connect", "127.0.0.1:45500", "-tls1_2", "-quiet",
                                          "-CAfile", agent.caFile(), "-verify_return_error"},
                                         request);
    // The length counts bytes: 5 for "||0||", 4 times 3 for the Chinese characters in UTF-8 and 2
    // for the closing bars, 19 in all.
    const std::string body = "||0||" + chinese + "||";
    EXPECT_EQ(raw.out, expectedHead(body.size()) + "\n" + body);
    // Nine characters, nineteen bytes.
    EXPECT_NE(raw.out.find("Content-Length: 19\n"), std::string::npos);

    const Answer failure = exchange(formPost("ExecMethod=GetVersion"));
    EXPECT_EQ(failure.head, expectedHead(kTokenFail.size()));
    EXPECT_EQ(failure.body, kTokenFail);
}

TEST_F(ServerTest, OriginsAreComparedWholeAfterTrimming)
{
    struct Case {
        // No value means that the request carries no Origin header at all, which is refused like a
        // foreign one.
        std::optional<std::string> origin;
        bool allowed;
    };
    // Only blanks and tabs around the value are forgiven. A port, capital letters in the host or a
    // closing slash each make another origin, even where a browser would reach the same site.
    const std::vector<Case> cases = {
        {"https://bank.example", true},  {"  https://bank.example\t", true},
        {"http://192.0.2.10", true},     {"https://bank.example:443", false},
        {"https://BANK.example", false}, {"https://bank.example/", false},
        {"https://evil.example", false}, {std::nullopt, false},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> headers;
        if (c.origin)
            headers["Origin"] = *c.origin;
        const Answer answer = exchange(requestText("POST", "/", headers, "InitDLL=pkcs11"));
        const std::string label = c.origin.value_or("(none)");
        if (c.allowed) {
            EXPECT_TRUE(isSessionToken(tokenOf(answer.body))) << label;
        } else {
            // A refused page still gets the complete head, with a length of 0, and learns nothing
            // of the reason. That stands in the log.
            EXPECT_EQ(answer.head, expectedHead(0)) << label;
            EXPECT_EQ(answer.body, "") << label;
        }
    }
    EXPECT_TRUE(agent.log().contains("No Match Host whitelist!!!"));
    EXPECT_TRUE(agent.log().contains("headerOrigin : (null)"));
}

TEST_F(ServerTest, RetryRepeatsTheLastAnswerOfAnySession)
{
    const std::string token = addWorker();
    const std::string last = postForm("ExecMethod=Echo&Param1=first-session&DLLToken=" + token);
    // The retry carries no token; it gets the last answer whichever session that belonged to.
    // Asking does not use the answer up, so a second retry gets it again.
    const Answer again = exchange(formPost("retry"));
    EXPECT_EQ(again.body, last);
    EXPECT_EQ(exchange(formPost("retry")).body, last);
    EXPECT_TRUE(agent.log().contains("httpBody retry"));

    // The origin is checked before the kept answer is given out, so a foreign page cannot collect
    // it by asking for a retry.
    const Answer refused = exchange(formPost("retry", "https://evil.example"));
    EXPECT_EQ(refused.head, expectedHead(0));
    EXPECT_EQ(refused.body, "");

    // A new session's token is not kept: whoever held it would speak for
    // that session.
    EXPECT_TRUE(isSessionToken(tokenOf(postForm("InitDLL=pkcs11"))));
    // The InitDLL answer has also displaced the earlier one: the retry comes back empty, not with
    // the Echo result from before.
    EXPECT_EQ(exchange(formPost("retry")).body, "");
}

TEST_F(ServerTest, PostInSeveralRecordsIsAnsweredAsSoonAsItsBodyIsIn)
{
    const std::string token = addWorker();
    const std::string request = formPost("ExecMethod=Echo&DLLToken=" + token + "&Param1=中文");
    // Records: the head alone, then the body cut inside the character 中.
    const std::size_t headEnd = request.find("\r\n\r\n") + 4;
    // The character takes three bytes in UTF-8, so one byte past its start falls inside it. The
    // server must join the bytes before it decodes them.
    const std::size_t inside = request.find("中") + 1;
    const std::vector<std::string> records = {request.substr(0, headEnd), request.substr(headEnd, inside - headEnd),
                                              request.substr(inside)};
    // A busy machine can only make an exchange slower, so the best of three attempts is judged.
    // The starting value merely has to exceed any real time.
    long fastest = 100000;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto [answer, elapsed] = timedExchange(records);
        EXPECT_EQ(answer.body, "||0||中文||");
        fastest = std::min(fastest, elapsed);
    }
    // Completion by Content-Length needs no 200 ms pause of the peer.
    EXPECT_LT(fastest, 150);
}

TEST_F(ServerTest, RequestsWithoutAUsableLengthAreAnsweredAfterThePeerPauses)
{
    const std::map<std::string, std::string> origin = {{"Origin", kAllowedOrigin}};
    // None of these completes by its length. The GET announces none; 0000000000014 is the right
    // number but has 13 characters, one more than is read; and 7 is less than the 14 bytes of the
    // body. The server answers once the peer has been quiet for 200 ms.
    const std::vector<std::string> requests = {
        requestText("GET", "/?InitDLL=pkcs11", origin, "", false),
        requestText("POST", "/", {{"Origin", kAllowedOrigin}, {"Content-Length", "0000000000014"}}, "InitDLL=pkcs11",
                    false),
        requestText("POST", "/", {{"Origin", kAllowedOrigin}, {"Content-Length", "7"}}, "InitDLL=pkcs11", false),
    };
    for (const std::string& request : requests) {
        const auto [answer, elapsed] = timedExchange({request});
        EXPECT_TRUE(isSessionToken(tokenOf(answer.body))) << request;
        EXPECT_GE(elapsed, 200) << request;
    }
}

TEST_F(ServerTest, PreflightGetsTheHeadAndRunsNothing)
{
    // Earlier tests have already logged such lines, so the count is compared before and after, not
    // tested against zero.
    const std::size_t calls = agent.log().count("call processRequest()");
    const CommandResult result = curl({"-i", "-X", "OPTIONS", "-H", std::string("Origin: ") + kAllowedOrigin, "-H",
                                       "Access-Control-Request-Method: POST", kUrl + "?InitDLL=pkcs11"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The option -i puts the head into the output. It is followed by the empty line and nothing
    // else, so the InitDLL in the query opened no session.
    EXPECT_EQ(result.out, expectedHead(0) + "\n");
    EXPECT_TRUE(agent.log().contains("Ptotocol : OPTIONS"));
    EXPECT_EQ(agent.log().count("call processRequest()"), calls);
}

TEST_F(ServerTest, PlainHttpIsLoggedAndClosed)
{
    const CommandResult plain =
        runCommand({"curl", "-sS", "--max-time", "10", "http://127.0.0.1:45500/?InitDLL=pkcs11"});
    EXPECT_NE(plain.exitCode, 0);
    EXPECT_EQ(plain.out, "");
    // curl can end before the agent has written its line, so the log is waited for.
    EXPECT_TRUE(agent.log().waitFor("接收到未加密的非 SSL 連線類型"));
    // The failed handshake must cost only its own connection: the next TLS client is served as
    // usual.
    EXPECT_TRUE(isSessionToken(tokenOf(postForm("InitDLL=pkcs11"))));
}

TEST_F(ServerTest, OnlyTls12IsSpoken)
{
    const std::vector<std::string> sClient = {"openssl", "s_client",     "-connect", "127.0.0.1:45500",
                                              "-CAfile", agent.caFile(), "-brief"};
    // The option -tls1_3 offers that version alone, so there is nothing to fall back to and the
    // handshake has to fail. curl is held to the same minimum below.
    std::vector<std::string> tls13 = sClient;
    tls13.push_back("-tls1_3");
    EXPECT_NE(runCommand(tls13, "").exitCode, 0);
    EXPECT_NE(runCommand({"curl", "-sS", "--max-time", "10", "--cacert", agent.caFile(), "--tlsv1.3", kUrl}).exitCode,
              0);

    std::vector<std::string> tls12 = sClient;
    tls12.push_back("-tls1_2");
    // Empty input lets s_client end right after the handshake. Its -brief summary goes to the
    // error output, which is why err is searched and not out.
    const CommandResult spoken = runCommand(tls12, "");
    EXPECT_NE(spoken.err.find("Protocol version: TLSv1.2"), std::string::npos) << spoken.err;
    EXPECT_NE(spoken.err.find("Verification: OK"), std::string::npos) << spoken.err;
}

TEST_F(ServerTest, MalformedRequestsAreAnsweredAndTheAgentGoesOn)
{
    struct Case {
        std::string name;
        std::string request;
        bool answersToken;
    };
    const std::string origin = std::string("Origin: ") + kAllowedOrigin + "\r\n";
    // The length is computed from the body, so each of these requests completes without a pause
    // and the malformed piece is the only thing wrong with it.
    const auto post = [&](const std::string& extraHead, const std::string& body) {
        return "POST / HTTP/1.1\r\n" + origin + extraHead + "Content-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    };
    // A header line without a colon and empty form items are skipped over, and the token is still
    // given. A broken InitDLL value leaves no service to call. The bare request line has no Origin
    // header, and without an end of head nothing can be parsed. Note the raw bytes: they sit in
    // another item, yet the whole request fails.
    const std::vector<Case> cases = {
        {"header line without colon", post("NoColonHere\r\n", "InitDLL=pkcs11"), true},
        {"malformed escape", post("", "InitDLL=pk%ZZ"), false},
        {"cut escape", post("", "InitDLL=pkcs11%4"), false},
        {"escape that is not UTF-8", post("", "InitDLL=%FFpkcs11"), false},
        {"raw bytes that are not UTF-8", post("", "InitDLL=pkcs11&x=\xC3\x28"), false},
        {"only a request line", "GET /?InitDLL=pkcs11 HTTP/1.1\r\n\r\n", false},
        {"no end of head", "GET /?InitDLL=pkcs11 HTTP/1.1\r\n" + origin, false},
        {"empty items", post("", "&&=&InitDLL=pkcs11&x"), true},
    };
    for (const Case& c : cases) {
        const Answer answer = exchange(c.request);
        // Even a request that could not be parsed gets a complete answer and not just a closed
        // connection.
        EXPECT_TRUE(answer.complete) << c.name;
        if (c.answersToken) {
            EXPECT_TRUE(isSessionToken(tokenOf(answer.body))) << c.name << ": " << answer.body;
        } else {
            EXPECT_EQ(answer.body, "") << c.name;
        }
    }
    EXPECT_TRUE(isSessionToken(tokenOf(postForm("InitDLL=pkcs11"))));
}

TEST_F(ServerTest, PinsAndKeysNeverReachTheLog)
{
    const std::string token = addWorker();
    // The digits are chosen so that finding them in the log by chance is unlikely.
    const std::string pin = "73915846";
    const std::string key = "A1B2C3D4E5F60718";
    postForm("ExecMethod=Login&Param1=" + pin + "&Param2=&DLLToken=" + token);
    // Without --data-raw curl sends a GET, so the PIN travels in the query string, where the
    // masking follows other rules than in a body.
    curl({"-H", std::string("Origin: ") + kAllowedOrigin,
          kUrl + "?ExecMethod=ChangePin&Param1=" + pin + "&Param2=" + pin + "9&DLLToken=" + token});
    // Both the method name and the first two digits are escaped: %37%33 is "73". Masking has to
    // decode the name, and the rest of the PIN stands in plain digits.
    postForm("ExecMethod=Log%69n&DLLToken=" + token + "&Param1=%37%33" + pin.substr(2));
    postForm("ExecMethod=SymEncrypt&Param1=" + key + "&Param2=data&DLLToken=" + token);
    postForm("ExecMethod=Echo&Param1=visible&DLLToken=" + token);
    for (const std::string& line : agent.log().all()) {
        // The search leaves out the first two digits because the escaped request never spells them
        // out. "915846" is common to all the ways the PIN was sent.
        EXPECT_EQ(line.find(pin.substr(2)), std::string::npos) << line;
        EXPECT_EQ(line.find(key), std::string::npos) << line;
    }
    // Values are logged in two places, as single decoded parameters and within the request text.
    // Both must show the mask.
    EXPECT_TRUE(agent.log().contains("get Param1 = ******"));
    EXPECT_TRUE(agent.log().contains("Param1=******"));
    // A parameter that carries nothing secret is shown.
    EXPECT_TRUE(agent.log().contains("get Param1 = visible"));
}

TEST_F(ServerTest, ConnectionsOnDescriptorsAbove1024AreServedAndClosed)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The soft limit cannot be raised above the hard one, and the test needs descriptors beyond
    // 1029 with some to spare.
    if (limit.rlim_max < 1100)
        GTEST_SKIP() << "descriptor limit too low";
    rlimit raised = limit;
    // The limit is only ever raised here; a process that already has more keeps it.
    raised.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 1100);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    // What the first request opens for good (a log's socket) lies below.
    EXPECT_TRUE(isSessionToken(tokenOf(postForm("InitDLL=pkcs11"))));
    // Fill the descriptors up to 1029, so the next accepted one lies above.
    std::vector<UniqueFd> fillers;
    // open() gives the lowest free descriptor, so filling upwards leaves no gap below. The server
    // runs in this same process and its next accepted socket must land above 1024, the size of
    // select()'s descriptor set.
    while (fillers.empty() || fillers.back().get() < 1029) {
        fillers.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fillers.back().valid());
    }
    // Each connection is accepted above the fillers, served, and its socket
    // closed once it has been answered (the peer may see the answer first).
    for (int request = 0; request < 2; ++request) {
        EXPECT_TRUE(isSessionToken(tokenOf(postForm("InitDLL=pkcs11"))));
        const auto deadline = Clock::now() + 60s;
        // Only the server's sockets can lie above the fillers, since curl is a process of its own.
        // The wait is needed because curl may finish before the server has closed its end.
        while (socketsAbove(fillers.back().get()) != 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(socketsAbove(fillers.back().get()), 0U);
    }
    // The fillers go first, so that the process is back to its ordinary descriptors when the old
    // limit returns.
    fillers.clear();
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

TEST_F(ServerTest, ASignalToTheServerThreadDoesNotStopIt)
{
    const std::size_t failures = agent.log().count("socket 內容 select() 失敗");
    for (int i = 0; i < 3; ++i) {
        // A signal with a handler makes a waiting poll return early with EINTR. The server must
        // wait again and not treat this as a failure.
        agent.interruptServerThread();
        EXPECT_TRUE(isSessionToken(tokenOf(postForm("InitDLL=pkcs11"))));
    }
    // An unchanged count shows that no interruption was taken for a failed poll; the requests
    // above show that the loop goes on.
    EXPECT_EQ(agent.log().count("socket 內容 select() 失敗"), failures);
}

TEST_F(ServerTest, AFailedPollClosesTheSocketsAndStartsAgain)
{
    const std::string started = "資料接收及處理程序已啟動";
    const std::size_t starts = agent.log().count(started);
    // Opened before the request below and never used, this connection is one the running loop
    // still holds when its poll fails.
    UniqueFd silent = connectToAgent();
    ASSERT_TRUE(silent.valid());
    // Bounds the recv at the end: were the socket left open, the test would fail after 10 s and
    // not hang.
    timeval timeout{10, 0};
    ::setsockopt(silent.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ASSERT_TRUE(isSessionToken(tokenOf(postForm("InitDLL=pkcs11"))));
    // The main thread has let go of that request before descriptors run out:
    // the sanitizers' checks of what it frees need one.
    agent.onMainThread([] {});

    // poll() refuses more descriptors than the process may open: with a limit
    // of none, the server's next poll fails. The limit comes back as soon as
    // the server reports the failure, on its own thread, before it starts again.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    auto& center = platform::NotificationCenter::defaultCenter();
    // The observer runs on the thread that posts the notice, the server's own, before the loop is
    // started again. It holds a copy of the limit and acts on the one line that reports the end of
    // the loop.
    const auto restore = center.addObserver(platform::kDebugMsgNotice, [limit](const platform::NotificationInfo& info) {
        if (info.at("msg") == "結束資料接收及處理程序")
            ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    rlimit none = limit;
    // Only the soft limit drops. The hard one stays, so the process may raise it again, and
    // descriptors already open keep working.
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    // The poll already waiting was accepted under the old limit. The signal ends it, and the
    // server's next call meets the new one.
    agent.interruptServerThread();
    // The result is not tested here, because the observer has to be removed and the limit put back
    // whatever happened. The count is checked afterwards.
    agent.log().waitForCount(started, starts + 1);
    center.removeObserver(restore);
    ::setrlimit(RLIMIT_NOFILE, &limit);

    EXPECT_TRUE(agent.log().contains("socket 內容 select() 失敗"));
    EXPECT_EQ(agent.log().count(started), starts + 1);
    char byte = 0;
    // A result of 0 is an orderly close by the peer, whereas a timeout would give -1.
    EXPECT_EQ(::recv(silent.get(), &byte, 1, 0), 0) << "connections of the failed loop are closed";
    EXPECT_TRUE(isSessionToken(tokenOf(postForm("InitDLL=pkcs11"))));
}

TEST_F(ServerTest, ASessionBeyondTheLimitEndsTheLeastRecentlyUsed)
{
    std::vector<std::string> tokens;
    std::size_t live = 0;
    // Clearing, filling and counting happen in one go on the main thread, so no request can add or
    // use a session in between.
    agent.onMainThread([&] {
        agent.server().getWorkers().clear();
        // The bound is inclusive, which makes one session more than the limit. None has been used
        // since its creation, so the first is the least recently used.
        for (std::size_t i = 0; i <= HttpServer::kMostSessions; ++i)
            tokens.push_back(agent.server().newWorker(std::string("PKCS11")));
        live = agent.server().getWorkers().size();
    });
    EXPECT_EQ(live, HttpServer::kMostSessions);
    EXPECT_EQ(postForm("ExecMethod=GetVersion&DLLToken=" + tokens.front()), kTokenFail);
    // The second oldest still answers: one session was ended to make room, not several.
    EXPECT_EQ(postForm("ExecMethod=GetVersion&DLLToken=" + tokens[1]), "||0||4.3.1.6||");
    EXPECT_EQ(postForm("ExecMethod=GetVersion&DLLToken=" + tokens.back()), "||0||4.3.1.6||");
    EXPECT_TRUE(agent.log().contains("TokenId(" + tokens.front().substr(0, 8) + "...) 作業逾時, 強制結束"));
    // Removes the many sessions, so that later tests do not start with a full registry.
    agent.onMainThread([&] { agent.server().getWorkers().clear(); });
}

TEST_F(ServerTest, RequestsAreServedOneAtATime)
{
    TestWorker* worker = nullptr;
    const std::string token = addWorker(&worker);
    std::promise<void> release;
    // The worker waits on this future during Hold, which keeps the main thread busy until the
    // promise is set.
    agent.onMainThread([&] { worker->release = release.get_future().share(); });

    TlsClient held(agent.caFile());
    held.send(formPost("ExecMethod=Hold&DLLToken=" + token));
    ASSERT_TRUE(agent.log().waitFor("call processRequest() 執行 Hold"));
    // The second page's handshake itself waits until the first is answered.
    auto second = std::async(std::launch::async, [&] {
        // The client is created on the other thread because its constructor does the handshake,
        // which may block while the first page is being served.
        TlsClient waiting(agent.caFile());
        waiting.send(formPost("ExecMethod=Echo&Param1=second&DLLToken=" + token));
        return splitAnswer(waiting.readAll(20s)).body;
    });
    // Half a second without a result shows that the second page is waiting. It must not be
    // answered before the release.
    EXPECT_EQ(second.wait_for(500ms), std::future_status::timeout);

    release.set_value();
    EXPECT_EQ(splitAnswer(held.readAll()).body, "||0||Hold||");
    EXPECT_EQ(second.get(), "||0||second||");
    EXPECT_EQ(servicesOf(worker), (std::vector<std::string>{"Hold", "Echo"}));
}

// Lines shown by a window on the main thread, the poster waiting, as the
// agent's log window shows them.
class LinesShownOnMainThread {
public:
    LinesShownOnMainThread()
        : id_(platform::NotificationCenter::defaultCenter().addObserver(
              platform::kDebugMsgNotice,
              [](const platform::NotificationInfo&) { platform::performOnMainThread([] {}, true); }))
    {
    }
    // The observer must go with the object, or every later line would still wait for the main
    // thread.
    ~LinesShownOnMainThread() { platform::NotificationCenter::defaultCenter().removeObserver(id_); }
    // A copy would hold the same id and remove the observer a second time.
    LinesShownOnMainThread(const LinesShownOnMainThread&) = delete;
    LinesShownOnMainThread& operator=(const LinesShownOnMainThread&) = delete;

private:
    platform::NotificationCenter::ObserverId id_;
};

TEST_F(ServerTest, PagesBehindAHeldRequestAreReadAndTheirLinesComeInServingOrder)
{
    // From here on each log line makes the thread that posts it wait for the main thread. A line
    // posted by the server thread while Hold is running would therefore stop it, and with it the
    // handshakes tested below.
    const LinesShownOnMainThread window;
    TestWorker* worker = nullptr;
    const std::string token = addWorker(&worker);
    std::promise<void> release;
    agent.onMainThread([&] { worker->release = release.get_future().share(); });
    // Marks where this test's lines begin, as the log still holds those of earlier tests.
    const std::size_t linesBefore = agent.log().all().size();

    TlsClient held(agent.caFile());
    held.send(formPost("ExecMethod=Hold&DLLToken=" + token));
    ASSERT_TRUE(agent.log().waitFor("call processRequest() 執行 Hold", 60s));
    // While the main thread is held, the server thread still takes the
    // handshakes and requests of the pages behind it.
    auto pages = std::async(std::launch::async, [&] {
        // The clients are returned through the future, so their connections stay open until their
        // answers are read.
        std::vector<TlsClient> clients;
        for (const std::string page : {"second", "third"}) {
            clients.emplace_back(agent.caFile());
            clients.back().send(formPost("ExecMethod=Echo&Param1=" + page + "&DLLToken=" + token));
        }
        return clients;
    });
    // The outcome is only noted here and judged after the release. Failing at this point would
    // leave the main thread held, and the future's destructor would wait for its thread.
    const bool taken = pages.wait_for(60s) == std::future_status::ready;
    release.set_value();
    std::vector<TlsClient> clients = pages.get();
    EXPECT_TRUE(taken) << "a held request stopped the handshakes of the pages behind it";
    EXPECT_EQ(splitAnswer(held.readAll()).body, "||0||Hold||");
    for (std::size_t i = 0; i < clients.size(); ++i) {
        ASSERT_TRUE(clients[i].connected());
        // Answers are matched to their own connections: the page that connected first gets
        // "second".
        EXPECT_EQ(splitAnswer(clients[i].readAll()).body, i == 0 ? "||0||second||" : "||0||third||");
    }

    // Each request's lines come together: its start, then its read.
    std::vector<std::string> order;
    const std::vector<std::string> lines = agent.log().all();
    for (std::size_t i = linesBefore; i < lines.size(); ++i) {
        if (lines[i].find("開始接收用戶端服務請求") != std::string::npos)
            order.push_back("start");
        else if (lines[i].find("讀取結束") != std::string::npos)
            order.push_back("read");
    }
    // Were lines logged as the bytes arrive, the two waiting pages would mix theirs with each
    // other or with the held request. Three unbroken pairs show that each request's lines are
    // written together, in the order of serving.
    EXPECT_EQ(order, (std::vector<std::string>{"start", "read", "start", "read", "start", "read"}));
}

} // namespace
} // namespace orvane::test
