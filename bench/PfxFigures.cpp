/*
 * Times signing and PFX loading through the PFX library against the same work in raw OpenSSL.
 * Registration makes a key, certificate and PFX, loads the PFX and compares the results of both
 * sides before it hands five steps to the caller's timer. The sign calls take no key, so they
 * depend on the load made before them, and each result is fetched from the library right after its
 * sign call. The summary finds the times again under the name constants used at registration.
 */
#include "PfxFigures.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "AgentTestSupport.h"
#include "pfx/pfx.h"

namespace orvane::bench {
namespace {

using Bytes = std::vector<unsigned char>;

const char* const kRawSign = "raw EVP_DigestSign SHA-256 (software key)";
const char* const kPfxPkcs1 = "PFX_PKCS1Sign";
const char* const kPfxPkcs7 = "PFX_PKCS7Sign";
const char* const kRawLoad = "raw d2i_PKCS12 + PKCS12_parse";
const char* const kPfxLoad = "PFX_LoadDerPfx";
// Highest ratio of library to raw time that counts as met: 105 us against a raw 100 us passes.
constexpr double kSignAim = 1.1;
constexpr double kLoadAim = 1.2;
// The comparison with an EVP_sha256 signature at registration would fail if the library took this
// flag for another digest.
constexpr int kSha256Flag = 0x4000;
const char* const kPassword = "bench-pass";

void require(bool condition, const std::string& what)
{
    if (!condition)
        throw std::runtime_error(what);
}

// The message is put together before require is entered, so argv needs at least two entries even
// when the command succeeds.
void run(const std::vector<std::string>& argv)
{
    const orvane::test::CommandResult result = orvane::test::runCommand(argv, "");
    require(result.exitCode == 0, argv[0] + " " + argv[1] + ": " + result.err);
}

std::string base64(const Bytes& bytes)
{
    // Each started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock adds a NUL. A
    // 256-byte signature gets 4 * 86 + 1 = 345 characters here and is cut to 344 below.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

struct Pkcs12Free {
    void operator()(PKCS12* p12) const { PKCS12_free(p12); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Opens the PFX as raw OpenSSL does; the key is handed out.
std::unique_ptr<EVP_PKEY, KeyFree> rawLoad(const std::string& der)
{
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    // d2i_PKCS12 moves the pointer it is given past the bytes it parsed, so it gets the local p.
    std::unique_ptr<PKCS12, Pkcs12Free> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(der.size())));
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* chain = nullptr;
    // A null p12 stops at the && before the parse. The certificate and chain are asked for so that
    // the full parse is done, then freed; only the key is kept.
    require(p12 && PKCS12_parse(p12.get(), kPassword, &key, &cert, &chain) == 1, "PKCS12_parse failed");
    X509_free(cert);
    sk_X509_pop_free(chain, X509_free);
    return std::unique_ptr<EVP_PKEY, KeyFree>(key);
}

Bytes rawSign(EVP_PKEY* key, const std::string& data)
{
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // This is the largest size a signature can have. EVP_DigestSign reads it as the room in the
    // buffer and writes back the length used, to which the vector is cut.
    std::size_t size = static_cast<std::size_t>(EVP_PKEY_get_size(key));
    Bytes signature(size);
    require(ctx && EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
                EVP_DigestSign(ctx.get(), signature.data(), &size, reinterpret_cast<const unsigned char*>(data.data()),
                               data.size()) == 1,
            "EVP_DigestSign failed");
    signature.resize(size);
    return signature;
}

void loadInLibrary(const std::string& der)
{
    const int code = PFX_LoadDerPfx(reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()),
                                    kPassword, nullptr);
    require(code == 0, "PFX_LoadDerPfx = " + std::to_string(code));
}

} // namespace

void printFigure(const char* name, double micros)
{
    if (micros > 0)
        std::printf("  %-46s %10.1f us\n", name, micros);
    else
        std::printf("  %-46s %10s\n", name, "n/a");
}

void printRatio(const std::string& what, double micros, double floorMicros, double aim)
{
    if (micros <= 0 || floorMicros <= 0) {
        std::printf("  %-46s %10s\n", what.c_str(), "n/a");
        return;
    }
    // The ratio is compared unrounded but printed with two decimals, so 1.104 shows as 1.10 and
    // still misses an aim of 1.1.
    const double ratio = micros / floorMicros;
    std::printf("  %-46s %10.2f x  (aim <= %.1f: %s)\n", what.c_str(), ratio, aim, ratio <= aim ? "met" : "missed");
}

void registerPfxFigures(const std::string& folder, const std::string& data, const Timed& timed)
{
    const std::string key = folder + "/pfx-bench.key";
    const std::string cert = folder + "/pfx-bench.pem";
    const std::string pfx = folder + "/pfx-bench.pfx";
    // With -nodes the key file stays unencrypted, so the pkcs12 command below reads it without
    // asking for a password.
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-subj", "/CN=PFX Bench", "-days",
         "30", "-out", cert});
    run({"openssl", "pkcs12", "-export", "-legacy", "-inkey", key, "-in", cert, "-passout",
         std::string("pass:") + kPassword, "-out", pfx});
    const std::string der = orvane::test::readFile(pfx);
    loadInLibrary(der);
    // A std::function must be copyable, so the key passes from its unique_ptr to a shared_ptr that
    // the raw step can capture. The KeyFree deleter goes with it.
    const std::shared_ptr<EVP_PKEY> rawKey = rawLoad(der);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const int length = static_cast<int>(data.size());

    // Both sides do the same work: the same signature bytes, and a PKCS#7
    // that openssl verifies.
    require(PFX_PKCS1Sign(bytes, length, kSha256Flag) == 0, "PFX_PKCS1Sign failed");
    // PKCS#1 v1.5 signatures have no random part, so the same key and data must give identical
    // bytes on both sides.
    require(base64(rawSign(rawKey.get(), data)) == PFX_getPKCS1Data(), "PFX_PKCS1Sign differs from the raw signature");
    require(PFX_PKCS7Sign(bytes, length, kSha256Flag) == 0, "PFX_PKCS7Sign failed");
    // The library hands out the PKCS#7 as base64 text; -A makes openssl read it as one unbroken
    // line.
    const orvane::test::CommandResult decoded = orvane::test::runCommand(
        {"openssl", "base64", "-d", "-A", "-out", folder + "/pfx-bench.p7"}, PFX_getPKCS7Data());
    require(decoded.exitCode == 0, "openssl base64: " + decoded.err);
    // Here -noverify skips only the check of the signer's certificate, which is self-signed. The
    // signature itself is still checked, and the signed content is printed so that it can be
    // compared with data.
    const orvane::test::CommandResult verified = orvane::test::runCommand(
        {"openssl", "cms", "-verify", "-noverify", "-inform", "DER", "-in", folder + "/pfx-bench.p7"}, "");
    require(verified.exitCode == 0 && verified.out == data, "openssl cms does not verify PFX_PKCS7Sign");

    timed(kRawSign, [rawKey, data] { rawSign(rawKey.get(), data); });
    // The two library sign steps hold a bare pointer into data, so the caller's string must stay
    // alive and unchanged until the timed runs are over. The raw step has its own copy.
    timed(kPfxPkcs1, [bytes, length] { require(PFX_PKCS1Sign(bytes, length, kSha256Flag) == 0, kPfxPkcs1); });
    timed(kPfxPkcs7, [bytes, length] { require(PFX_PKCS7Sign(bytes, length, kSha256Flag) == 0, kPfxPkcs7); });
    timed(kRawLoad, [der] { rawLoad(der); });
    timed(kPfxLoad, [der] { loadInLibrary(der); });
}

void printPfxSummary(const Micros& micros)
{
    // One raw signature is the floor for both library signatures, and one raw parse is the floor
    // for the load.
    const double floorSign = micros(kRawSign);
    const double floorLoad = micros(kRawLoad);
    std::printf("\n== PFX library against raw OpenSSL (1 KiB, RSA 2048 software key) ==\n");
    for (const char* name : {kRawSign, kPfxPkcs1, kPfxPkcs7, kRawLoad, kPfxLoad})
        printFigure(name, micros(name));
    printRatio(std::string(kPfxPkcs1) + " / raw", micros(kPfxPkcs1), floorSign, kSignAim);
    printRatio(std::string(kPfxPkcs7) + " / raw", micros(kPfxPkcs7), floorSign, kSignAim);
    printRatio(std::string(kPfxLoad) + " / raw", micros(kPfxLoad), floorLoad, kLoadAim);
}

} // namespace orvane::bench
