// Figures of OrvaneAgent's token path on a SoftHSM2 token with an RSA 2048
// key:
//  1. libZELACrypto's PKCS#1 and PKCS#7 signatures of 1 KiB against raw
//     PKCS#11 signatures with the same key;
//  2. a page's "SignPKCS7" plus "GetPKCS7Data" over HTTPS to the real agent,
//     two connections: as a browser makes them (the second resumes the TLS
//     session of the first) against one full and one resumed bare TLS 1.2
//     handshake with it plus one raw signature; and without resumption
//     against two full handshakes plus one raw signature;
//  3. the PFX library's PFX_PKCS1Sign and PFX_PKCS7Sign against raw
//     EVP_DigestSign, and PFX_LoadDerPfx against d2i_PKCS12 + PKCS12_parse,
//     with one RSA 2048 software key;
//  4. the agent's resident memory after start and over 10 000 requests of
//     mixed methods;
//  5. IFXSign1 (phase 1 of the XML signature) against the number of Ids it
//     references, in a message of as many elements;
//  6. the PFX worker: one "SignPkcs7" page request against a full TLS 1.2
//     handshake plus a raw PKCS7_sign with the same key, SelectSignerEx
//     against raw PKCS12_parse, and the agent's resident memory over 10 000
//     mixed PFX requests, a third of them opening the PFX (see
//     CapiFigures.h). --benchmark_filter=capi times only these.
// Before timing, every kind of signature is checked once: PKCS#1 signatures
// of the library, of the agent and of raw PKCS#11 must be the same bytes,
// and the PKCS#7 messages must verify with openssl cms.
//
// Each figure is the median of the repetitions (3 unless
// --benchmark_repetitions says otherwise). Google Benchmark flags
// (--benchmark_min_time=..., --benchmark_filter=...) are passed on. Needs
// 127.0.0.1:45500 free; run it through scripts/bench.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "AgentClient.h"
#include "CapiFigures.h"
#include "PageSession.h"
#include "PfxFigures.h"
#include "AgentTestSupport.h"
#include "ChildAgent.h"
#include "RawTokenSigner.h"
#include "SigningToken.h"
#include "TokenAgentFixture.h"
#include "TokenTestSupport.h"
#include "api/zela_api.h"
#include "xmlsig/ifxsign.h"

namespace {

using orvane::bench::AgentClient;
using orvane::bench::Bytes;
using orvane::bench::PageSession;
using orvane::bench::RawTokenSigner;
using orvane::bench::residentKiB;
using orvane::bench::SigningToken;

constexpr int kMixedRequests = 10000;
constexpr int kMemoryReportEvery = 2000;
constexpr int kDefaultRepetitions = 3;
constexpr double kLibraryAim = 1.10;
// A page's two calls against their floors: with the second connection
// resumed, as a browser makes them, and with two full handshakes.
constexpr double kResumedRequestAim = 1.3;
constexpr double kFullRequestAim = 1.2;

const char* const kRawDigestInfo = "raw C_Sign CKM_RSA_PKCS (SHA-256 DigestInfo)";
const char* const kRawSha256 = "raw C_Sign CKM_SHA256_RSA_PKCS";
const char* const kLibraryPkcs1 = "ZELA_SignPKCS1";
const char* const kLibraryPkcs7 = "ZELA_SignPKCS7";
const char* const kHandshake = "agent TLS 1.2 full handshake";
const char* const kHandshakePair = "agent TLS 1.2 full, then resumed handshake";
const char* const kPageResumed = "page flow, second connection resumed";
const char* const kPageFull = "page flow, no resumption";

// 1 KiB of ASCII text: the bytes the library signs, and the text a page
// sends (which the agent signs as its UTF-16LE bytes).
const std::string kData = [] {
    std::string text;
    while (text.size() < 1024)
        text += "Orvane bench data 0123456789 ";
    return text.substr(0, 1024);
}();

const unsigned char* bytesOf(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

std::string base64(const Bytes& bytes)
{
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

void require(bool condition, const std::string& what)
{
    if (!condition)
        throw std::runtime_error(what);
}

// The signed content when openssl cms verifies the Base64 PKCS#7 message
// (signature only, no trust chain).
std::string opensslVerifiedContent(const std::string& folder, const std::string& pkcs7Base64)
{
    const std::string der = folder + "/check.p7";
    const orvane::test::CommandResult decoded =
        orvane::test::runCommand({"openssl", "base64", "-d", "-A", "-out", der}, pkcs7Base64);
    require(decoded.exitCode == 0, "openssl base64: " + decoded.err);
    const orvane::test::CommandResult verified =
        orvane::test::runCommand({"openssl", "cms", "-verify", "-noverify", "-inform", "DER", "-in", der});
    require(verified.exitCode == 0, "openssl cms -verify: " + verified.err);
    return verified.out;
}

// libZELACrypto with the token's signing certificate selected, as the agent
// leaves it after "SetTokenType", "Login" and "SelectCert"; logged out at the
// end.
class LibrarySession {
public:
    LibrarySession(const std::string& module, const std::string& pin)
    {
        check(ZELA_SetTokenType(2, module.c_str()), "ZELA_SetTokenType");
        check(ZELA_GetCardStatus(), "ZELA_GetCardStatus");
        check(ZELA_Login(pin.c_str(), ""), "ZELA_Login");
        check(ZELA_SelectCert(1), "ZELA_SelectCert");
    }
    ~LibrarySession() { ZELA_Logout(); }
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;

    static void check(int code, const char* call)
    {
        if (code != 0)
            throw std::runtime_error(std::string(call) + " = " + std::to_string(code) + ": " + ZELA_GetErrorMsg());
    }
};

// Median over the repetitions of the real and of the CPU time per iteration
// of each benchmark, in microseconds, and the errors of those that failed.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    FigureReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string& name = run.run_name.function_name;
            if (run.error_occurred)
                errors_[name] = run.error_message;
            else if (run.run_type == Run::RT_Iteration) {
                real_[name].push_back(run.GetAdjustedRealTime());
                cpu_[name].push_back(run.GetAdjustedCPUTime());
            }
        }
    }

    double micros(const std::string& name) const { return median(real_, name); }
    double cpuMicros(const std::string& name) const { return median(cpu_, name); }
    const std::map<std::string, std::string>& errors() const { return errors_; }

private:
    using Samples = std::map<std::string, std::vector<double>>;

    static double median(const Samples& samples, const std::string& name)
    {
        const auto found = samples.find(name);
        if (found == samples.end())
            return 0;
        std::vector<double> sorted = found->second;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t middle = sorted.size() / 2;
        return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    }

    Samples real_;
    Samples cpu_;
    std::map<std::string, std::string> errors_;
};

void timed(const char* name, std::function<void()> step)
{
    benchmark::RegisterBenchmark(name,
                                 [step](benchmark::State& state) {
                                     try {
                                         for (auto _ : state)
                                             step();
                                     } catch (const std::exception& error) {
                                         state.SkipWithError(error.what());
                                     }
                                 })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
}

// Every kind of PKCS#1 signature is the same bytes (PKCS#1 v1.5 is
// deterministic), so library and floor do the same token work.
void crossCheckLibrary(RawTokenSigner& raw, const std::string& folder)
{
    const std::string viaDigestInfo = base64(raw.signSha256DigestInfo(bytesOf(kData), kData.size()));
    require(viaDigestInfo == base64(raw.sign(CKM_SHA256_RSA_PKCS, bytesOf(kData), kData.size())),
            "the two raw PKCS#11 signatures differ");
    LibrarySession::check(ZELA_SignPKCS1(bytesOf(kData), static_cast<int>(kData.size())), "ZELA_SignPKCS1");
    require(viaDigestInfo == ZELA_GetPKCS1Data(), "ZELA_SignPKCS1 differs from the raw PKCS#11 signature");
    LibrarySession::check(ZELA_SignPKCS7(bytesOf(kData), static_cast<int>(kData.size())), "ZELA_SignPKCS7");
    require(opensslVerifiedContent(folder, ZELA_GetPKCS7Data()) == kData,
            "openssl cms does not give back the library's signed content");
}

void crossCheckAgent(PageSession& page, RawTokenSigner& raw, const std::string& folder)
{
    const std::string wide = orvane::test::utf16le(kData);
    page.expect("SignPKCS1", {kData}, "||0||0||");
    require(orvane::test::resultOf(page.call("GetPKCS1Data")) ==
                base64(raw.signSha256DigestInfo(bytesOf(wide), wide.size())),
            "the agent's PKCS#1 signature differs from the raw PKCS#11 one");
    page.expect("SignPKCS7", {kData}, "||0||0||");
    require(opensslVerifiedContent(folder, orvane::test::resultOf(page.call("GetPKCS7Data"))) == wide,
            "openssl cms does not give back the agent's signed content");
}

// A page past the challenge, logged in, with the signing certificate
// selected.
void signIn(PageSession& page)
{
    const std::string challenge = orvane::test::resultOf(page.call("GetServerAuth"));
    page.expect("VerifyServerResponse", {orvane::test::responseTo(orvane::test::kText, challenge)}, "||0||0||");
    page.expect("SetTokenType", {"2"}, "||0||0||");
    page.expect("GetCardStatus", {}, "||0||0||");
    page.expect("Login", {orvane::test::kPin}, "||0||0||");
    page.expect("SelectCert", {"1"}, "||0||0||");
}

// One request of the mixed run; the answer must be `answer`, or start with
// it when `prefixOnly`.
struct MixedRequest {
    std::string method;
    std::vector<std::string> params;
    std::string answer;
    bool prefixOnly = false;
    bool strangerToken = false; // sent with a token of no session
};

std::vector<MixedRequest> mixedRequests()
{
    return {
        {"SignPKCS7", {kData}, "||0||0||"},
        {"GetPKCS7Data", {}, "||0||MII", true},
        {"SignPKCS1", {kData}, "||0||0||"},
        {"GetPKCS1Data", {}, "||0||", true},
        {"Hash", {kData, "2"}, "||0||0||"},
        {"GetHashedData", {}, "||0||", true},
        {"GetSelectedCertSubject", {}, "||0||", true},
        {"GetCardType", {}, "||0||2||"},
        {"GetVersion", {}, "||0||4.3.1.6||"},
        {"NoSuchMethod", {}, "||-1||Unknown Error!||"},
        {"GetCardType", {}, "||-1||DLLToken fail||", false, true},
    };
}

struct MemoryFigures {
    long afterStart = 0;
    long beforeMixed = 0;
    long afterMixed = 0;
};

void runMixed(AgentClient& client, PageSession& page, pid_t agent, MemoryFigures& memory)
{
    const std::vector<MixedRequest> requests = mixedRequests();
    const std::string stranger = "00000000-0000-0000-0000-000000000000";
    memory.beforeMixed = residentKiB(agent);
    std::printf("\nmixed requests: VmRSS %ld KiB before\n", memory.beforeMixed);
    for (int i = 1; i <= kMixedRequests; ++i) {
        const MixedRequest& request = requests[static_cast<std::size_t>(i - 1) % requests.size()];
        const std::string got = client.post(
            orvane::test::methodForm(request.strangerToken ? stranger : page.token(), request.method, request.params));
        const bool good = request.prefixOnly ? got.rfind(request.answer, 0) == 0 : got == request.answer;
        require(good, "request " + std::to_string(i) + " (" + request.method + ") answered " + got);
        if (i % kMemoryReportEvery == 0) {
            std::printf("mixed requests: VmRSS %ld KiB after %d\n", residentKiB(agent), i);
            std::fflush(stdout);
        }
    }
    memory.afterMixed = residentKiB(agent);
}

// 5. The numbers of Ids IFXSign1 is timed with, and the name of each row.
const std::vector<int> kIfxIdCounts = {10, 100, 1000, 10000};

std::string ifxRowName(int ids)
{
    return "IFXSign1, " + std::to_string(ids) + " Ids";
}

// An IFX message of `ids` elements, each with an Id, and the list of all of them.
std::pair<std::string, std::string> ifxMessage(int ids)
{
    std::string message = "<IFX>";
    std::string idList;
    for (int i = 0; i < ids; ++i) {
        message += "<Rq Id=\"r" + std::to_string(i) + "\"><Amt>" + std::to_string(i) + ".00</Amt></Rq>";
        idList += (i == 0 ? "r" : ",r") + std::to_string(i);
    }
    return {message + "</IFX>", idList};
}

void timeIfxSign()
{
    for (const int ids : kIfxIdCounts) {
        const auto [message, idList] = ifxMessage(ids);
        timed(ifxRowName(ids).c_str(), [message = message, idList = idList] {
            require(IFXSign1(message.c_str(), idList.c_str(), "sig") == 0, "IFXSign1 failed");
        });
    }
}

// A figure left out by --benchmark_filter, or failed, shows as "n/a".
void printFigure(const char* name, double micros)
{
    if (micros > 0)
        std::printf("  %-46s %10.1f us\n", name, micros);
    else
        std::printf("  %-46s %10s\n", name, "n/a");
}

void printRatio(const char* what, double micros, double floorMicros, double aim)
{
    if (micros <= 0 || floorMicros <= 0) {
        std::printf("  %-46s %10s\n", what, "n/a");
        return;
    }
    const double ratio = micros / floorMicros;
    std::printf("  %-46s %10.2f x  (aim <= %.2f: %s)\n", what, ratio, aim, ratio <= aim ? "met" : "missed");
}

// The sum of the figures, or 0 when one is missing.
double floorOf(std::initializer_list<double> parts)
{
    double sum = 0;
    for (const double part : parts) {
        if (part <= 0)
            return 0;
        sum += part;
    }
    return sum;
}

void printSummary(const FigureReporter& figures, const MemoryFigures& memory)
{
    // The library, SoftHSM2 and raw PKCS#11 all run on this thread, so their
    // CPU time is their cost, unlike real time, which other load inflates.
    const double cpuFloor = figures.cpuMicros(kRawDigestInfo);
    std::printf("\n== libZELACrypto against raw PKCS#11 (1 KiB, RSA 2048, SoftHSM2; CPU time) ==\n");
    printFigure(kRawDigestInfo, cpuFloor);
    printFigure(kRawSha256, figures.cpuMicros(kRawSha256));
    printFigure(kLibraryPkcs1, figures.cpuMicros(kLibraryPkcs1));
    printFigure(kLibraryPkcs7, figures.cpuMicros(kLibraryPkcs7));
    printRatio("ZELA_SignPKCS1 / raw", figures.cpuMicros(kLibraryPkcs1), cpuFloor, kLibraryAim);
    printRatio("ZELA_SignPKCS7 / raw", figures.cpuMicros(kLibraryPkcs7), cpuFloor, kLibraryAim);

    // The page flows cross into the agent's process: real time.
    const double floorSign = figures.micros(kRawDigestInfo);

    const double full = figures.micros(kHandshake);
    const double pair = figures.micros(kHandshakePair);
    const double floorResumed = floorOf({pair, floorSign});
    const double floorFull = floorOf({full, full, floorSign});
    std::printf("\n== page \"SignPKCS7\" + \"GetPKCS7Data\" against the same steps done raw ==\n");
    printFigure(kHandshake, full);
    printFigure(kHandshakePair, pair);
    printFigure("  of which the resumed handshake", pair > 0 && full > 0 ? pair - full : 0);
    printFigure(kPageResumed, figures.micros(kPageResumed));
    printFigure("floor: full + resumed handshake + raw C_Sign", floorResumed);
    printRatio("resumed page flow / floor", figures.micros(kPageResumed), floorResumed, kResumedRequestAim);
    printFigure(kPageFull, figures.micros(kPageFull));
    printFigure("floor: two full handshakes + raw C_Sign", floorFull);
    printRatio("page flow without resumption / floor", figures.micros(kPageFull), floorFull, kFullRequestAim);

    std::printf("\n== agent resident memory (VmRSS) ==\n");
    std::printf("  %-46s %10ld KiB\n", "after start", memory.afterStart);
    std::printf("  %-46s %10ld KiB\n", "after the timed requests (before mixed)", memory.beforeMixed);
    std::printf("  %-46s %10ld KiB\n", "after 10000 mixed requests", memory.afterMixed);
    std::printf("  %-46s %10.2f x\n", "after mixed / after start",
                static_cast<double>(memory.afterMixed) / static_cast<double>(memory.afterStart));
    std::printf("  %-46s %10.2f x\n", "after mixed / before mixed",
                static_cast<double>(memory.afterMixed) / static_cast<double>(memory.beforeMixed));

    std::printf("\n== IFXSign1 against the number of Ids (as many elements) ==\n");
    for (const int ids : kIfxIdCounts) {
        const double micros = figures.micros(ifxRowName(ids));
        printFigure(ifxRowName(ids).c_str(), micros);
        if (micros > 0)
            std::printf("  %-46s %10.2f us\n", "  per Id", micros / ids);
    }
}

int run()
{
    SigningToken card(orvane::test::kPin, "rsa:2048");
    orvane::test::TempDir home;

    // 1. The library and raw PKCS#11 in this process, on the same key.
    LibrarySession library(card.module(), orvane::test::kPin);
    RawTokenSigner raw(card.module(), card.token().slotId, orvane::test::kPin,
                       orvane::test::fromHex(orvane::test::kSignId));
    crossCheckLibrary(raw, home.path());
    timed(kRawDigestInfo, [&] { raw.signSha256DigestInfo(bytesOf(kData), kData.size()); });
    timed(kRawSha256, [&] { raw.sign(CKM_SHA256_RSA_PKCS, bytesOf(kData), kData.size()); });
    timed(kLibraryPkcs1,
          [] { LibrarySession::check(ZELA_SignPKCS1(bytesOf(kData), static_cast<int>(kData.size())), kLibraryPkcs1); });
    timed(kLibraryPkcs7,
          [] { LibrarySession::check(ZELA_SignPKCS7(bytesOf(kData), static_cast<int>(kData.size())), kLibraryPkcs7); });

    // 2. The agent program with the token library beside it and the token's
    // module in its list, without a display and without the debug folder.
    const std::string config = home.path() + "/.config";
    const std::string settings = config + "/orvane-agent";
    orvane::test::makeSettings(settings);
    orvane::test::writeFile(settings + "/peer-auth-text", orvane::test::kText + "\n");
    orvane::test::writeFile(settings + "/pkcs11-modules", card.module() + "\n");
    require(!orvane::test::portAccepts(orvane::test::kPort), "127.0.0.1:45500 is taken: is another agent running?");
    std::vector<std::string> environment = orvane::test::kNoDisplay;
    environment.push_back("XDG_CONFIG_HOME=" + config);
    orvane::test::ChildAgent agent(home.path(), environment, false);
    require(orvane::test::waitForPort(orvane::test::kPort) && agent.running(),
            "the agent did not start:\n" + agent.log());
    MemoryFigures memory;
    memory.afterStart = residentKiB(agent.pid());

    // A browser keeps its TLS session; the second client never resumes.
    AgentClient client(settings + "/ca.crt", true);
    AgentClient fresh(settings + "/ca.crt", false);
    PageSession page(client);
    PageSession freshPage(fresh, page);
    signIn(page);
    crossCheckAgent(page, raw, home.path());
    timed(kHandshake, [&] { fresh.handshake(); });
    // The two handshakes of the page flow: a new session, then resuming it.
    timed(kHandshakePair, [&] {
        client.forgetSession();
        client.handshake();
        client.handshake();
        require(client.lastResumed(), "the second handshake did not resume the session");
    });
    timed(kPageResumed, [&] {
        client.forgetSession();
        page.expect("SignPKCS7", {kData}, "||0||0||");
        require(page.call("GetPKCS7Data").rfind("||0||MII", 0) == 0, "GetPKCS7Data gave no message");
        require(client.lastResumed(), "the second request did not resume the session");
    });
    timed(kPageFull, [&] {
        freshPage.expect("SignPKCS7", {kData}, "||0||0||");
        require(freshPage.call("GetPKCS7Data").rfind("||0||MII", 0) == 0, "GetPKCS7Data gave no message");
    });

    // 3. The PFX library against raw OpenSSL with one software key.
    orvane::bench::registerPfxFigures(home.path(), kData, timed);
    // 5. The XML signature's first phase, in this process.
    timeIfxSign();
    // 6. The PFX worker in the same agent, and its back-end in this process.
    orvane::bench::CapiFigures capi(settings + "/ca.crt", config, orvane::test::kText);
    capi.registerFigures(timed);

    FigureReporter figures;
    benchmark::RunSpecifiedBenchmarks(&figures);

    // 4. Memory over many requests of mixed methods in one session.
    runMixed(client, page, agent.pid(), memory);
    capi.runMixed(agent.pid());
    require(agent.running(), "the agent ended during the run:\n" + agent.log());

    printSummary(figures, memory);
    const orvane::bench::Micros micros = [&figures](const std::string& name) { return figures.micros(name); };
    orvane::bench::printPfxSummary(micros);
    capi.printSummary(micros, [&figures](const std::string& name) { return figures.cpuMicros(name); });
    for (const auto& [name, error] : figures.errors())
        std::fprintf(stderr, "orvane_bench: %s failed: %s\n", name.c_str(), error.c_str());
    return figures.errors().empty() ? 0 : 1;
}

// The arguments with --benchmark_repetitions added when they have none.
std::vector<char*> withRepetitions(int argc, char** argv, std::string& flag)
{
    std::vector<char*> args(argv, argv + argc);
    const bool given = std::any_of(args.begin(), args.end(), [](const char* arg) {
        return std::strncmp(arg, "--benchmark_repetitions", 23) == 0;
    });
    flag = "--benchmark_repetitions=" + std::to_string(kDefaultRepetitions);
    if (!given)
        args.push_back(flag.data());
    return args;
}

} // namespace

int main(int argc, char** argv)
{
    // The bench client may write its close to a connection the agent has
    // already closed: an error to ignore, not a signal that ends the run.
    ::signal(SIGPIPE, SIG_IGN);
    std::string repetitions;
    std::vector<char*> args = withRepetitions(argc, argv, repetitions);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 2;
    try {
        return run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvane_bench: %s\n", error.what());
        return 1;
    }
}
