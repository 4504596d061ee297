// orvane_des_bench: cDes three-key triple DES CBC over 64 KiB against
// OpenSSL's EVP_des_ede3_cbc on the same key and data; prints the ratio.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cDes.h"

namespace {

constexpr int kSize = 64 * 1024;
constexpr const char* kOwn = "cDes 3-key CBC 64 KiB";
constexpr const char* kOpenssl = "EVP_des_ede3_cbc 64 KiB";

const unsigned char kKey[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x23, 0x45, 0x67, 0x89,
                                0xAB, 0xCD, 0xEF, 0x01, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23};

const std::vector<unsigned char>& data()
{
    static const std::vector<unsigned char> bytes(kSize, 0x5A);
    return bytes;
}

void ownDes(benchmark::State& state)
{
    cDes des;
    des.setCipherAlgorithm(cDes::kTripleDes3);
    des.setCipherKey(kKey, sizeof kKey);
    for (auto _ : state) {
        const bool done = des.encrypt(data().data(), kSize);
        benchmark::DoNotOptimize(done);
    }
}

void opensslDes(benchmark::State& state)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const unsigned char iv[8] = {};
    std::vector<unsigned char> out(kSize + 8);
    for (auto _ : state) {
        int written = 0;
        int last = 0;
        EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, kKey, iv);
        EVP_EncryptUpdate(ctx, out.data(), &written, data().data(), kSize);
        EVP_EncryptFinal_ex(ctx, out.data() + written, &last);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred)
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    double time(const std::string& name) const
    {
        const auto found = times_.find(name);
        return found == times_.end() ? 0 : found->second;
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark(kOwn, ownDes)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(kOpenssl, opensslDes)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.time(kOpenssl) > 0)
        std::printf("cDes / OpenSSL time ratio: %.2f\n", reporter.time(kOwn) / reporter.time(kOpenssl));
    return 0;
}
