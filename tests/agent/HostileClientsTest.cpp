// Hostile local clients against the OrvaneAgent program: floods of slow,
// idle and silent connections, a flood under the usual descriptor limit of
// 1024, requests cut into records to change their meaning, and bodies made
// to blow up parsing. Every case is bounded in time; the latency figures
// are printed.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <map>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "ChildAgent.h"
#include "LoopbackSocket.h"
#include "support/wait_until.h"

namespace orvane::test {
namespace {

const std::vector<std::string> kNoDisplay = {"DISPLAY=", "WAYLAND_DISPLAY="};
constexpr int kFloodConnections = 2000;
// A session that has not passed the challenge is refused a gated method.
constexpr const char* kGateAnswer = "||0||3001||";
#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// How long a probe may wait for its answer before it counts as shut out. A
// connect that finds the listen backlog full is retried by the kernel after
// 1 s, then 3 s, 7 s...; a sanitizer build on a busy machine can need several
// rounds, so the limit is one generous deadline, not a speed.
constexpr std::chrono::milliseconds kProbeLimit = 60s;

// A TCP connection to the agent begun without waiting (invalid when the
// socket cannot be made).
UniqueFd startConnect()
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return fd;
    const sockaddr_in address = loopbackAddress(kPort);
    ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
}

// Connections that hold the agent's attention without ever completing a
// request, driven by one thread of their own:
//  - idle ones connect and send nothing;
//  - trickling ones send the head of a TLS handshake record announcing 16 KiB,
//    then one byte every trickle period (80 ms unless told), never pausing
//    200 ms;
//  - silent ones finish the TLS handshake and then send nothing.
// With `reconnect`, a connection the agent closes is opened again at once.
class Flood {
public:
    struct Mix {
        int idle = 0;
        int trickling = 0;
        int silent = 0;
        std::chrono::milliseconds tricklePeriod = 80ms;
    };

    Flood(const std::string& caFile, Mix mix, bool reconnect) : caFile_(caFile), mix_(mix), reconnect_(reconnect)
    {
        thread_ = std::thread([this] { run(); });
        silentThread_ = std::thread([this] { runSilent(); });
    }
    ~Flood()
    {
        stop_ = true;
        thread_.join();
        silentThread_.join();
    }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    // Waits until the idle and trickling connections are all open once.
    bool waitUntilOpen(std::chrono::milliseconds limit) const
    {
        const auto deadline = Clock::now() + limit;
        while (opened_ < mix_.idle + mix_.trickling && Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return opened_ >= mix_.idle + mix_.trickling;
    }
    int reopened() const { return reopened_; }

private:
    struct Connection {
        UniqueFd fd;
        bool trickling = false;
        int sent = 0;
    };

    void open(Connection& connection)
    {
        connection.fd = startConnect();
        connection.sent = 0;
    }

    void run()
    {
        std::vector<Connection> connections(static_cast<std::size_t>(mix_.idle + mix_.trickling));
        for (std::size_t i = 0; i < connections.size(); ++i) {
            connections[i].trickling = static_cast<int>(i) >= mix_.idle;
            open(connections[i]);
            ++opened_;
        }
        static const unsigned char recordHead[] = {0x16, 0x03, 0x01, 0x40, 0x00};
        auto nextTrickle = Clock::now();
        while (!stop_) {
            std::vector<pollfd> watched;
            for (const Connection& connection : connections)
                watched.push_back({connection.fd.get(), POLLIN, 0});
            ::poll(watched.data(), watched.size(), 20);
            for (std::size_t i = 0; i < connections.size(); ++i) {
                char byte = 0;
                if (watched[i].revents == 0 || ::recv(watched[i].fd, &byte, 1, MSG_DONTWAIT) > 0)
                    continue;
                // Closed by the agent.
                connections[i].fd.reset();
                if (reconnect_) {
                    open(connections[i]);
                    ++reopened_;
                }
            }
            if (Clock::now() < nextTrickle)
                continue;
            nextTrickle = Clock::now() + mix_.tricklePeriod;
            for (Connection& connection : connections) {
                if (!connection.trickling || !connection.fd.valid())
                    continue;
                const unsigned char byte =
                    connection.sent < static_cast<int>(sizeof recordHead) ? recordHead[connection.sent] : 0x41;
                if (::send(connection.fd.get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                    ++connection.sent;
            }
        }
    }

    // Handshakes one after the other; each client stays silent until the
    // agent gives up on it.
    void runSilent()
    {
        std::vector<std::unique_ptr<TlsClient>> clients;
        while (!stop_ && static_cast<int>(clients.size()) < mix_.silent)
            clients.push_back(std::make_unique<TlsClient>(caFile_));
        while (!stop_ && reconnect_) {
            for (auto& client : clients) {
                if (stop_)
                    break;
                if (client->answerWaiting(0ms)) {
                    client = std::make_unique<TlsClient>(caFile_);
                    ++reopened_;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    std::string caFile_;
    Mix mix_;
    bool reconnect_;
    std::atomic<bool> stop_{false};
    std::atomic<int> opened_{0};
    std::atomic<int> reopened_{0};
    std::thread thread_;
    std::thread silentThread_;
};

struct Latencies {
    std::vector<long> answeredMs;
    int timedOut = 0;

    long median() const
    {
        std::vector<long> sorted = answeredMs;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? -1 : sorted[sorted.size() / 2];
    }
    long worst() const { return answeredMs.empty() ? -1 : *std::max_element(answeredMs.begin(), answeredMs.end()); }
};

// CPU time (user and system) the process has used so far.
std::chrono::milliseconds cpuTimeOf(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The fields after the command name, which is in parentheses.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number)
        if (number == 14 || number == 15)
            ticks += std::stoll(field);
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

long long statusKiB(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::stoll(line.substr(field.size()));
    return -1;
}

long long peakResidentKiB(pid_t pid)
{
    return statusKiB(pid, "VmHWM:");
}

// How much the peak resident memory of the process grows while `work` runs:
// the peak is set back to the resident memory first.
long long peakGrowthKiB(pid_t pid, const std::function<void()>& work)
{
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
    const long long before = statusKiB(pid, "VmRSS:");
    work();
    return peakResidentKiB(pid) - before;
}

// The environment that makes a sanitizer build give freed memory back at
// once, so that its peak memory is what the agent holds at once rather than
// all it freed lately.
std::vector<std::string> withoutQuarantine()
{
    const char* options = std::getenv("ASAN_OPTIONS");
    return {std::string("ASAN_OPTIONS=") + (options ? std::string(options) + ":" : "") +
            "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"};
}

class HostileClientsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() + "/.config").c_str(), 1);
        makeSettings(settings);
        ASSERT_FALSE(portAccepts(kPort));
        // The floods hold more descriptors than the usual limit.
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit_), 0);
        if (limit_.rlim_max < 3 * kFloodConnections)
            GTEST_SKIP() << "descriptor limit too low for the floods";
    }
    void TearDown() override { ::setrlimit(RLIMIT_NOFILE, &limit_); }

    // The agent, started under the descriptor limit given (0: the test's own).
    void startAgent(rlim_t descriptors = 0, const std::vector<std::string>& environment = {})
    {
        // A home of its own for each agent, whose log holds only its lines.
        const std::string agentHome = home.path() + "/agent" + (starts_++ > 0 ? std::to_string(starts_) : "");
        rlimit agentLimit = limit_;
        if (descriptors > 0)
            agentLimit.rlim_cur = descriptors;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &agentLimit), 0);
        std::vector<std::string> agentEnvironment = kNoDisplay;
        agentEnvironment.insert(agentEnvironment.end(), environment.begin(), environment.end());
        agent = std::make_unique<ChildAgent>(agentHome, agentEnvironment);
        rlimit raised = limit_;
        raised.rlim_cur = std::max<rlim_t>(limit_.rlim_cur, 3 * kFloodConnections);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
        ASSERT_TRUE(agent->waitForLog("資料接收及處理程序已啟動")) << agent->log();
    }

    std::string caFile() const { return settings + "/ca.crt"; }

    // A page's request (a new session) sent in one record, timed from the
    // connect to the end of the answer.
    void probe(Latencies& latencies)
    {
        const auto started = Clock::now();
        TlsClient client(caFile());
        client.send(formPost("InitDLL=pkcs11"));
        const Answer answer = splitAnswer(client.readAll(kProbeLimit));
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        if (isSessionToken(tokenOf(answer.body)) && elapsed < kProbeLimit)
            latencies.answeredMs.push_back(static_cast<long>(elapsed.count()));
        else
            ++latencies.timedOut;
    }

    Latencies probes(int count)
    {
        Latencies latencies;
        for (int i = 0; i < count; ++i) {
            probe(latencies);
            std::this_thread::sleep_for(50ms);
        }
        return latencies;
    }

    static void print(const char* what, const Latencies& latencies)
    {
        std::printf("[ FIGURES  ] %s: median %ld ms, worst %ld ms, %d of %zu probes timed out\n", what,
                    latencies.median(), latencies.worst(), latencies.timedOut,
                    latencies.answeredMs.size() + static_cast<std::size_t>(latencies.timedOut));
    }

    // A new token session's token.
    std::string newSession()
    {
        TlsClient client(caFile());
        client.send(formPost("InitDLL=pkcs11"));
        return tokenOf(splitAnswer(client.readAll(kProbeLimit)).body);
    }

    // The answer to a request sent in records of 16 KiB, as a browser sends
    // a large one.
    Answer sendLarge(const std::string& request)
    {
        TlsClient client(caFile());
        for (std::size_t at = 0; at < request.size(); at += 16 * 1024)
            client.send(request.substr(at, 16 * 1024));
        return splitAnswer(client.readAll(30s));
    }

    TempDir home;
    const std::string settings = home.path() + "/.config/orvane-agent";
    int starts_ = 0;
    rlimit limit_{};
    std::unique_ptr<ChildAgent> agent;
};

TEST_F(HostileClientsTest, SlowIdleAndSilentClientsDoNotShutPagesOut)
{
    startAgent();
    const Latencies quiet = probes(10);
    print("no flood", quiet);

    Flood flood(caFile(), {1000, 900, 100}, true);
    ASSERT_TRUE(flood.waitUntilOpen(10s));
    std::this_thread::sleep_for(500ms);
    const Latencies flooded = probes(20);
    print("2000 idle, trickling and silent clients", flooded);
    std::printf("[ FIGURES  ] connections the agent closed and the flood opened again: %d\n", flood.reopened());

    EXPECT_EQ(flooded.timedOut, 0);
    // 100 ms in a plain build. A sanitizer build takes longer for every
    // request and for every handshake of the flood, and on a busy machine
    // its figures scatter more; connections served in turn made the median
    // some seconds.
    if (kSanitized)
        EXPECT_LT(flooded.median(), std::max(1000L, 4 * quiet.median()));
    else
        EXPECT_LT(flooded.median(), std::max(100L, 2 * quiet.median()));
    EXPECT_TRUE(agent->running());
}

TEST_F(HostileClientsTest, PagesAreAnsweredWhileTwoThousandClientsTrickle)
{
    startAgent();
    // A byte every 150 ms: each trickler looks busier than a page that waits
    // on its handshake while the agent is busy with the flood.
    Flood flood(caFile(), {0, kFloodConnections, 0, 150ms}, true);
    ASSERT_TRUE(flood.waitUntilOpen(10s));
    // The agent is at its limit once it closes tricklers to make room.
    ASSERT_TRUE(waitUntil([&] { return flood.reopened() > 0; }, 20s));
    const Latencies latencies = probes(20);
    print("2000 clients trickling a byte every 150 ms", latencies);
    std::printf("[ FIGURES  ] connections the agent closed and the flood opened again: %d\n", flood.reopened());
    EXPECT_EQ(latencies.timedOut, 0);
    EXPECT_TRUE(agent->running());
}

TEST_F(HostileClientsTest, UnderTheDescriptorLimitAFloodNeitherSpinsNorBlocksPages)
{
    startAgent(1024);
    const auto cpuBefore = cpuTimeOf(agent->pid());
    const auto started = Clock::now();
    Latencies latencies;
    {
        Flood flood(caFile(), {kFloodConnections, 0, 0}, false);
        ASSERT_TRUE(flood.waitUntilOpen(10s));
        latencies = probes(20);
    }
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    const auto cpu = cpuTimeOf(agent->pid()) - cpuBefore;
    const double share = static_cast<double>(cpu.count()) / static_cast<double>(wall.count());
    print("2000 connections under a limit of 1024 descriptors", latencies);
    std::printf("[ FIGURES  ] agent CPU %lld ms in %lld ms (%.0f%% of one core)\n", static_cast<long long>(cpu.count()),
                static_cast<long long>(wall.count()), share * 100);

    EXPECT_EQ(latencies.timedOut, 0);
    EXPECT_LT(share, 0.5);
    EXPECT_TRUE(agent->running());
}

TEST_F(HostileClientsTest, TheRequestHeadDecidesOnceAndHeaderNamesIgnoreCase)
{
    startAgent();
    // A POST whose second record starts with "OPTIONS " is still a POST.
    const std::string body = "InitDLL=pkcs11&x=";
    const std::string post = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + std::string(kAllowedOrigin) +
                             "\r\nContent-Length: " + std::to_string(body.size() + 8) + "\r\n\r\n" + body;
    TlsClient split(caFile());
    split.send(post);
    split.send("OPTIONS ");
    EXPECT_TRUE(isSessionToken(tokenOf(splitAnswer(split.readAll(5s)).body)));

    // A lower-case content-length completes the request without a pause.
    const std::string lower = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\norigin: " + std::string(kAllowedOrigin) +
                              "\r\ncontent-length: 14\r\n\r\nInitDLL=pkcs11";
    long fastest = 100000;
    for (int attempt = 0; attempt < 3; ++attempt) {
        TlsClient client(caFile());
        client.send(lower);
        const auto started = Clock::now();
        const Answer answer = splitAnswer(client.readAll(5s));
        EXPECT_TRUE(isSessionToken(tokenOf(answer.body))) << answer.body;
        fastest = std::min<long>(
            fastest,
            static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()));
    }
    EXPECT_LT(fastest, 150) << "the 200 ms pause was waited for";
}

TEST_F(HostileClientsTest, HugeFormsDoNotMultiplyMemoryAndLogsStayBounded)
{
    startAgent();
    // The first session loads the token library: the baseline is taken after it.
    Latencies first;
    probe(first);
    const long long baseline = peakResidentKiB(agent->pid());
    // 4 MiB of "&" and of short pairs, both read and parsed in full (a
    // sanitizer build on a busy machine may read a much larger body too
    // slowly for the 2 s a request may take).
    const std::size_t size = 4 * 1024 * 1024;
    std::string pairs;
    while (pairs.size() < size)
        pairs += "a" + std::to_string(pairs.size()) + "=&";
    // Sends the form with the filler until the agent has read it whole: on
    // a busy machine the 2 s a request may take can cut it, and then it is
    // answered with an empty body.
    const auto send = [&](const std::string& filler) {
        const std::string request = formPost("InitDLL=pkcs11&" + filler);
        for (int attempt = 1; attempt <= 5; ++attempt) {
            TlsClient client(caFile());
            for (std::size_t at = 0; at < request.size(); at += 16 * 1024)
                client.send(request.substr(at, 16 * 1024));
            if (isSessionToken(tokenOf(splitAnswer(client.readAll(30s)).body)))
                return true;
            std::printf("[ FIGURES  ] the body was cut after 2 s in attempt %d\n", attempt);
        }
        return false;
    };
    ASSERT_TRUE(send(std::string(size, '&')));
    // Measured after the first body only: a sanitizer build keeps freed
    // memory aside for a while, so a second body would add its own peak.
    const long long grown = peakResidentKiB(agent->pid()) - baseline;
    std::printf("[ FIGURES  ] peak resident memory grew by %lld KiB for a 4 MiB body of \"&\"\n", grown);
    // Under 3 times the body; a sanitizer build adds its shadow memory and
    // keeps freed blocks aside, hence 4 there. Splitting the form into a
    // list of items took some 30 times the body.
    EXPECT_LT(grown, kSanitized ? 4 * 4 * 1024 : 3 * 4 * 1024);
    EXPECT_TRUE(send(pairs));

    // No log line shows more than 6000 characters of any value.
    std::istringstream lines(agent->log());
    for (std::string line; std::getline(lines, line);)
        EXPECT_LT(line.size(), 6000u + 300u) << line.substr(0, 200);
}

// One large value, in the body or in the URL, of a method the session may not
// call yet: the agent's peak memory grows by a few times the request.
TEST_F(HostileClientsTest, OneLargeValueCostsAFewTimesItsSize)
{
    const std::string value(4 * 1024 * 1024, 'A');
    for (const char* what : {"Hash", "SignPKCS7", "URL"}) {
        SCOPED_TRACE(what);
        // A fresh agent for each, whose allocator has kept nothing aside.
        agent.reset();
        startAgent(0, withoutQuarantine());
        const std::string token = newSession();
        ASSERT_TRUE(isSessionToken(token));
        const std::string call = "ExecMethod=" + std::string(what == std::string("URL") ? "Hash" : what) +
                                 "&DLLToken=" + token + "&Param1=" + value + "&Param2=3";
        const std::string request = what == std::string("URL")
                                        ? requestText("GET", "/?" + call, {{"Origin", kAllowedOrigin}}, "", false)
                                        : formPost(call);
        // On a busy machine the 2 s a request may take can cut it.
        Answer answer;
        long long grown = 0;
        for (int attempt = 0; attempt < 3 && answer.body != kGateAnswer; ++attempt)
            grown = peakGrowthKiB(agent->pid(), [&] { answer = sendLarge(request); });
        ASSERT_EQ(answer.body, kGateAnswer);
        const double times = static_cast<double>(grown) * 1024 / static_cast<double>(request.size());
        std::printf("[ FIGURES  ] %s with a 4 MiB value: peak memory grew by %.1f times the request\n", what, times);
        // A sanitizer build adds an eighth for its shadow memory. A value in
        // the URL stands there three times: in the URL, its query string and
        // the parameters decoded from it.
        const double most = what == std::string("URL") ? 3.2 : 3.0;
        EXPECT_LE(times, kSanitized ? most * 1.125 : most);
    }
}

// 64 connections that send 2 MiB each at once: the agent reads no body
// from an origin it does not allow, and what it buffers for an allowed one
// stays within its budget, the requests beyond it refused with an empty
// answer.
TEST_F(HostileClientsTest, LargeRequestsOnManyConnectionsShareOneBudget)
{
    startAgent(0, withoutQuarantine());
    const std::string token = newSession();
    ASSERT_TRUE(isSessionToken(token));
    const std::string form = "ExecMethod=Hash&DLLToken=" + token + "&Param1=" + std::string(2 * 1024 * 1024, 'A');
    constexpr int kConnections = 64;
    struct Outcome {
        long long grownKiB = 0;
        std::atomic<int> answered{0};
        std::atomic<int> refused{0};
    };
    const auto flood = [&](const std::string& origin, Outcome& outcome) {
        const std::string request = formPost(form, origin);
        outcome.grownKiB = peakGrowthKiB(agent->pid(), [&] {
            std::vector<std::thread> senders;
            for (int i = 0; i < kConnections; ++i)
                senders.emplace_back([&] {
                    const Answer answer = sendLarge(request);
                    if (answer.body == kGateAnswer)
                        ++outcome.answered;
                    else if (answer.complete && answer.body.empty())
                        ++outcome.refused;
                });
            for (std::thread& sender : senders)
                sender.join();
        });
        std::printf(
            "[ FIGURES  ] %d connections sending 2 MiB each from %s: peak memory grew by %lld MiB; %d "
            "answered, %d refused\n",
            kConnections, origin.c_str(), outcome.grownKiB / 1024, outcome.answered.load(), outcome.refused.load());
    };
    // Together the requests are 128 MiB.
    Outcome stranger;
    flood("https://stranger.example", stranger);
    EXPECT_LT(stranger.grownKiB, 8 * 1024);
    EXPECT_EQ(stranger.answered, 0);
    Outcome page;
    flood(kAllowedOrigin, page);
    EXPECT_LT(page.grownKiB, 64 * 1024);
    EXPECT_GT(page.answered, 0);
    EXPECT_GT(page.refused, 0);
    Latencies after;
    probe(after);
    EXPECT_EQ(after.timedOut, 0);
}

} // namespace
} // namespace orvane::test
