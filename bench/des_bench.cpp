// orvane_des_bench: cDes three-key triple DES CBC over 64 KiB against
// OpenSSL's EVP_des_ede3_cbc on the same key, IV and data; prints each time
// as the median of the repetitions (5 unless --benchmark_repetitions says
// otherwise) and their ratio. Both must give the same ciphertext first.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cDes.h"
#include "orvane/OpenSslPtr.h"

namespace {

constexpr int kSize = 64 * 1024;
constexpr int kDefaultRepetitions = 5;
constexpr const char* kOwn = "cDes 3-key CBC 64 KiB";
constexpr const char* kOpenssl = "EVP_des_ede3_cbc 64 KiB";

// The three 8-byte parts differ. If two neighbours were equal, the encrypt, decrypt and encrypt
// steps would cancel down to single DES.
const unsigned char kKey[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x23, 0x45, 0x67, 0x89,
                                0xAB, 0xCD, 0xEF, 0x01, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23};
const unsigned char kIv[8] = {};

using CipherCtx = orvane::OsslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// The buffer is built at the first call and shared by both ciphers. The ciphertext check in main
// makes that call, so the filling is not timed.
const std::vector<unsigned char>& data()
{
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> made(kSize);
        // The cast keeps the low byte: i = 0 gives 7, i = 1 gives 138, and i = 2 gives 269 - 256 =
        // 13.
        for (int i = 0; i < kSize; ++i)
            made[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 131 + 7);
        return made;
    }();
    return bytes;
}

// One whole message through EVP with PKCS#5 padding, as cDes pads; empty on
// failure.
std::vector<unsigned char> opensslEncrypt(EVP_CIPHER_CTX* ctx)
{
    // 65536 is a multiple of the 8-byte block, so the padding adds one whole block and the result
    // has 65544 bytes.
    std::vector<unsigned char> out(kSize + 8);
    int written = 0;
    int last = 0;
    // The full init for each message puts a reused context back to the same IV, and its key setup
    // counts in the measured time.
    if (EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, kKey, kIv) != 1 ||
        EVP_EncryptUpdate(ctx, out.data(), &written, data().data(), kSize) != 1 ||
        EVP_EncryptFinal_ex(ctx, out.data() + written, &last) != 1)
        return {};
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

// The ciphertext check and the timed run share this setup, so the configuration that is timed is
// the one that was compared.
void prepare(cDes& des)
{
    des.setCipherAlgorithm(cDes::kTripleDes3);
    des.setCipherKey(kKey, sizeof kKey);
    des.setCipherIV(kIv);
}

void ownDes(benchmark::State& state)
{
    cDes des;
    prepare(des);
    for (auto _ : state) {
        if (!des.encrypt(data().data(), kSize))
            state.SkipWithError("cDes refused the data");
        // Nothing else reads the result, so this keeps the compiler from treating the work as
        // unused.
        benchmark::DoNotOptimize(des.bytesAddr());
    }
}

// The context is made once, outside the loop, but each round allocates its output vector, and that
// is part of the time.
void opensslDes(benchmark::State& state)
{
    const CipherCtx ctx(EVP_CIPHER_CTX_new());
    for (auto _ : state) {
        const std::vector<unsigned char> out = opensslEncrypt(ctx.get());
        if (out.empty())
            state.SkipWithError("OpenSSL refused the data");
        benchmark::DoNotOptimize(out.data());
    }
}

// Both ciphers give the same bytes, or the ratio compares nothing.
bool sameCiphertext()
{
    cDes des;
    prepare(des);
    const CipherCtx ctx(EVP_CIPHER_CTX_new());
    const std::vector<unsigned char> reference = opensslEncrypt(ctx.get());
    // The lengths are compared before memcmp, which would otherwise read past a shorter result. A
    // failure on either side counts as a mismatch.
    return des.encrypt(data().data(), kSize) && !reference.empty() &&
           static_cast<std::size_t>(des.bytesLength()) == reference.size() &&
           std::memcmp(des.bytesAddr(), reference.data(), reference.size()) == 0;
}

// Keeps the median of each benchmark's repetitions (or its one run).
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // The iterations come before their aggregates: a median replaces them.
        for (const Run& run : runs) {
            // The function name has no suffix for the repetitions, so it equals the constant that
            // main looks up.
            const std::string& name = run.run_name.function_name;
            // With five repetitions the first run is stored, the next four are skipped because the
            // name is known, and the median then overwrites it. A single run yields no median, so
            // its own time stays.
            const bool keep = run.run_type == Run::RT_Iteration ? !micros_.count(name) : run.aggregate_name == "median";
            // The time is per iteration and in the unit set in main, microseconds. A failed run
            // stores nothing.
            if (keep && !run.error_occurred)
                micros_[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double micros(const std::string& name) const
    {
        const auto found = micros_.find(name);
        // Zero stands for a benchmark that was filtered out or failed.
        return found == micros_.end() ? 0 : found->second;
    }

private:
    std::map<std::string, double> micros_;
};

bool hasRepetitionsFlag(int argc, char** argv)
{
    // Only the first 23 characters, the length of the flag's name, are compared, so the flag
    // matches with any value after it.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (!sameCiphertext()) {
        std::fprintf(stderr, "orvane_des_bench: cDes and OpenSSL disagree on the ciphertext\n");
        return 1;
    }
    // A count set on a benchmark overrides the command line, so 0 means that none is set and the
    // flag decides. The look at argv must come before Initialize, which removes the flags it
    // knows.
    const int repetitions = hasRepetitionsFlag(argc, argv) ? 0 : kDefaultRepetitions;
    for (const auto& [name, fn] : {std::pair{kOwn, &ownDes}, std::pair{kOpenssl, &opensslDes}}) {
        benchmark::internal::Benchmark* registered = benchmark::RegisterBenchmark(name, fn);
        registered->Unit(benchmark::kMicrosecond);
        if (repetitions > 0)
            registered->Repetitions(repetitions);
    }
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double own = reporter.micros(kOwn);
    const double reference = reporter.micros(kOpenssl);
    std::printf("\n== cDes against OpenSSL, three-key triple DES CBC over 64 KiB (medians) ==\n");
    std::printf("  %-34s %10.1f us\n", kOwn, own);
    std::printf("  %-34s %10.1f us\n", kOpenssl, reference);
    // If either time is missing the ratio is left out, which also avoids a division by zero.
    if (own > 0 && reference > 0)
        std::printf("  %-34s %10.2f x\n", "cDes / OpenSSL time", own / reference);
    benchmark::Shutdown();
    return 0;
}
