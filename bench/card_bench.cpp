// orvane_card_bench: what the card framework's GET CHALLENGE costs against a
// raw SCardTransmit of the same command, on one card emulator behind a
// private pcscd, and the emulator's round trip with and without TCP_QUICKACK.
// It enters its own PC/SC sandbox (as root, or in a user namespace).
#include <benchmark/benchmark.h>

#include <PCSC/winscard.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <support/card_emulator.h>
#include <support/pcsc_sandbox.h>

#include "CZELAATMCtrl.h"
#include "PcscCalls.h"

namespace {

constexpr const char* kLayer = "CICard::GenRandom";
constexpr const char* kRaw = "raw SCardTransmit GET CHALLENGE";
constexpr const char* kSlowAck = "raw, emulator without TCP_QUICKACK";
constexpr double kAim = 1.1;

// A raw exclusive connection to the card in slot 0, as the layer makes.
class RawCard {
public:
    RawCard()
    {
        if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_) != SCARD_S_SUCCESS)
            throw std::runtime_error("no PC/SC context");
        const std::string reader = orvane::test::virtualReaderName(0);
        if (SCardConnect(context_, reader.c_str(), SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_,
                         &protocol_) != SCARD_S_SUCCESS)
            throw std::runtime_error("no connection to the card");
    }
    ~RawCard()
    {
        SCardDisconnect(card_, SCARD_LEAVE_CARD);
        SCardReleaseContext(context_);
    }
    bool challenge()
    {
        const unsigned char command[] = {0x00, 0x86, 0x00, 0x00, 0x08};
        unsigned char answer[512];
        DWORD length = sizeof answer;
        return SCardTransmit(card_, cardcmd::sendPciOf(protocol_), command, sizeof command, nullptr, answer, &length) ==
                   SCARD_S_SUCCESS &&
               length == 10;
    }

private:
    SCARDCONTEXT context_ = 0;
    SCARDHANDLE card_ = 0;
    DWORD protocol_ = 0;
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
    benchmark::Initialize(&argc, argv);
    FigureReporter figures;
    benchmark::RunSpecifiedBenchmarks(&figures);

    const double layerMicros = figures.micros(kLayer);
    const double rawMicros = figures.micros(kRaw);
    std::printf("\n== card framework against raw PC/SC (one emulated card) ==\n");
    if (layerMicros > 0 && rawMicros > 0)
        std::printf("  %-46s %10.2f x  (aim <= %.1f: %s)\n", "GenRandom / raw", layerMicros / rawMicros, kAim,
                    layerMicros / rawMicros <= kAim ? "met" : "missed");
    std::printf("  %-46s %10.1f us\n", "emulator round trip with TCP_QUICKACK", rawMicros);
    std::printf("  %-46s %10.1f us\n", "emulator round trip without", figures.micros(kSlowAck));
    card.reset();
    benchmark::Shutdown();
    return 0;
}
