// orvane_card_bench: what the card framework's GET CHALLENGE costs against a
// raw SCardTransmit of the same command, on one card emulator behind a
// private pcscd, and the emulator's round trip with and without TCP_QUICKACK;
// and what one presence poll of dialoghost's device detection (the card and
// the token check of a tick) costs against a raw context, reader list and
// SCardGetStatusChange. It enters its own PC/SC sandbox (as root, or in a
// user namespace).
#include <benchmark/benchmark.h>

#include <PCSC/winscard.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <orvane/PcscCard.h>
#include <orvane/PcscContext.h>
#include <support/card_emulator.h>
#include <support/pcsc_sandbox.h>

#include "CZELAATMCtrl.h"
#include "PcscCalls.h"
#include "QZSCUtil.h"

namespace {

constexpr const char* kLayer = "CICard::GenRandom";
constexpr const char* kRaw = "raw SCardTransmit GET CHALLENGE";
constexpr const char* kSlowAck = "raw, emulator without TCP_QUICKACK";
constexpr double kAim = 1.1;
constexpr const char* kPoll = "device detection poll (card and token)";
constexpr const char* kRawPoll = "raw context + reader list + status change";
// The card check takes a context of its own and the reader listing
// another, and the listing asks for its size before the names: about twice
// the raw calls' round trips to pcscd, plus the token scan and the lines.
constexpr double kPollAim = 2.5;
// The dialog polls once a tick.
constexpr double kTickMicros = 1e6;

// The raw calls behind a card check: a context, the reader list and the
// state of the first reader.
bool rawPresence()
{
    orvane::PcscContext context;
    if (context.establish(SCARD_SCOPE_USER) != SCARD_S_SUCCESS)
        return false;
    char readers[1024];
    DWORD length = sizeof readers;
    if (SCardListReaders(context.get(), nullptr, readers, &length) != SCARD_S_SUCCESS)
        return false;
    SCARD_READERSTATE state{};
    state.szReader = readers;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    return SCardGetStatusChange(context.get(), 0, &state, 1) == SCARD_S_SUCCESS &&
           (state.dwEventState & SCARD_STATE_PRESENT) != 0;
}

// The checks write a line to standard output per call: while a benchmark
// runs them, those lines go to /dev/null.
class QuietStdout {
public:
    QuietStdout() : saved_(::dup(STDOUT_FILENO))
    {
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        if (saved_ >= 0) {
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
        }
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_;
};

// A raw exclusive connection to the card in slot 0, as the layer makes.
class RawCard {
public:
    RawCard()
    {
        if (context_.establish(SCARD_SCOPE_SYSTEM) != SCARD_S_SUCCESS)
            throw std::runtime_error("no PC/SC context");
        const std::string reader = orvane::test::virtualReaderName(0);
        if (card_.connect(context_, reader.c_str(), SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1) !=
            SCARD_S_SUCCESS)
            throw std::runtime_error("no connection to the card");
    }
    bool challenge()
    {
        const unsigned char command[] = {0x00, 0x86, 0x00, 0x00, 0x08};
        unsigned char answer[512];
        DWORD length = sizeof answer;
        return SCardTransmit(card_.get(), cardcmd::sendPciOf(card_.protocol()), command, sizeof command, nullptr,
                             answer, &length) == SCARD_S_SUCCESS &&
               length == 10;
    }

private:
    // The context comes first, so that the card goes before it.
    orvane::PcscContext context_;
    orvane::PcscCard card_;
};

class FigureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred)
                micros_[run.benchmark_name()] = run.GetAdjustedRealTime(); // in microseconds, the unit set below
        ConsoleReporter::ReportRuns(runs);
    }
    double micros(const std::string& name) const
    {
        const auto found = micros_.find(name);
        return found == micros_.end() ? 0 : found->second;
    }

private:
    std::map<std::string, double> micros_;
};

// A figure against its floor, with its aim; nothing when either is missing.
void printRatio(const char* what, double micros, double floorMicros, double aim)
{
    if (micros <= 0 || floorMicros <= 0)
        return;
    const double ratio = micros / floorMicros;
    std::printf("  %-46s %10.2f x  (aim <= %.1f: %s)\n", what, ratio, aim, ratio <= aim ? "met" : "missed");
}

} // namespace

int main(int argc, char** argv)
{
    try {
        orvane::test::enterPcscNamespaces();
    } catch (const std::exception& error) {
        std::cerr << "orvane_card_bench: no PC/SC sandbox: " << error.what() << "\n";
        return 1;
    }
    orvane::test::PcscDaemon daemon;
    auto card = std::make_unique<orvane::test::CardEmulator>(orvane::test::CardProfile::financial(1));
    card->insert(0);
    zelaatm::CICard layer;
    if (layer.OpenCard() != 0) {
        std::cerr << "orvane_card_bench: the card does not open\n";
        return 1;
    }
    benchmark::RegisterBenchmark(kLayer, [&](benchmark::State& state) {
        unsigned char random[8];
        for (auto _ : state)
            if (layer.GenRandom(random) != 0)
                state.SkipWithError("GenRandom failed");
    })->Unit(benchmark::kMicrosecond);
    // The layer holds the card exclusively: the raw figures come after it
    // has let the card go.
    bool layerOpen = true;
    benchmark::RegisterBenchmark(kRaw, [&](benchmark::State& state) {
        if (std::exchange(layerOpen, false))
            layer.CloseCard();
        RawCard raw;
        for (auto _ : state)
            if (!raw.challenge())
                state.SkipWithError("GET CHALLENGE failed");
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(kSlowAck, [&](benchmark::State& state) {
        card = std::make_unique<orvane::test::CardEmulator>(orvane::test::CardProfile::financial(1));
        card->setQuickAck(false);
        card->insert(0);
        RawCard raw;
        for (auto _ : state)
            if (!raw.challenge())
                state.SkipWithError("GET CHALLENGE failed");
    })->Unit(benchmark::kMicrosecond);
    // The token table the detection verb hands the checks.
    static tagUSBInfo tokens[] = {
        {"eToken5200", 0x0529, 0x3002},
        {"eToken5200", 0x0529, 0x0600},
        {"K50", 0x08E6, 0x3438},
    };
    DetectSetUSBList(tokens, 3);
    benchmark::RegisterBenchmark(kPoll, [](benchmark::State& state) {
        char none[] = "";
        const QuietStdout quiet;
        for (auto _ : state)
            if (DetectCardStatus(none) != 0 || DetectUSBStatus(none, none) == 0)
                state.SkipWithError("the card is not seen, or a token is");
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(kRawPoll, [](benchmark::State& state) {
        for (auto _ : state)
            if (!rawPresence())
                state.SkipWithError("the card is not seen");
    })->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    FigureReporter figures;
    benchmark::RunSpecifiedBenchmarks(&figures);

    const double rawMicros = figures.micros(kRaw);
    std::printf("\n== card framework against raw PC/SC (one emulated card) ==\n");
    printRatio("GenRandom / raw", figures.micros(kLayer), rawMicros, kAim);
    std::printf("  %-46s %10.1f us\n", "emulator round trip with TCP_QUICKACK", rawMicros);
    std::printf("  %-46s %10.1f us\n", "emulator round trip without", figures.micros(kSlowAck));
    const double pollMicros = figures.micros(kPoll);
    std::printf("\n== device detection poll against raw PC/SC (one emulated card, one tick is 1 s) ==\n");
    printRatio("poll / raw", pollMicros, figures.micros(kRawPoll), kPollAim);
    std::printf("  %-46s %10.1f us  (%.2f %% of a tick)\n", "one poll", pollMicros, 100 * pollMicros / kTickMicros);
    card.reset();
    benchmark::Shutdown();
    return 0;
}
