/*
 * Measures PFX signing through the agent against the same work done with plain OpenSSL calls, and
 * watches the agent's memory under a long run of requests. The constructor makes a test PFX and a
 * back-end in this process; registerFigures then verifies the page session, selects the signer,
 * checks both kinds of signature and hands over the operations to time. runMixed sends its
 * requests over that same page session and stores the memory readings in the shared State, so it
 * comes after registerFigures and before printSummary.
 */
#include "CapiFigures.h"

#include <openssl/bio.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "AgentClient.h"
#include "AgentTestSupport.h"
#include "LibObjectCAPI.h"
#include "PageSession.h"
#include "TokenTestSupport.h"
#include "orvane/OpenSslPtr.h"
#include "support/test_pki.h"

namespace orvane::bench {
namespace {

// These names are also keys: registerFigures times an operation under one and printSummary looks
// its result up by the same constant.
const char* const kHandshake = "capi TLS 1.2 full handshake";
const char* const kRawPkcs7 = "capi raw PKCS7_sign (1 KiB, UTF-16LE)";
const char* const kPageSign = "capi page \"SignPkcs7\", new connection";
const char* const kRawParse = "capi raw d2i_PKCS12 + PKCS12_parse";
const char* const kSelectSigner = "capi SelectSignerEx (this process)";
constexpr double kRequestAim = 1.5;
constexpr double kOpenAim = 1.2;
// The heading in printSummary spells this number out, so the two change together.
constexpr int kMixedRequests = 10000;
constexpr int kMemoryReportEvery = 2000;
const char* const kPassword = "bench-pfx";
const char* const kFilter = "//S_C=TW//";
const char* const kSha256Flags = "16384";

using Pkcs12Ptr = OsslPtr<PKCS12, PKCS12_free>;
using KeyPtr = OsslPtr<EVP_PKEY, EVP_PKEY_free>;
using CertPtr = OsslPtr<X509, X509_free>;
using BioPtr = OsslPtr<BIO, BIO_free>;
using Pkcs7Ptr = OsslPtr<PKCS7, PKCS7_free>;

void require(bool condition, const std::string& what)
{
    if (!condition)
        throw std::runtime_error(what);
}

void freeChain(STACK_OF(X509) * chain)
{
    sk_X509_pop_free(chain, X509_free);
}

// The key and certificate of the PFX, as raw OpenSSL opens it.
struct RawSigner {
    KeyPtr key;
    CertPtr cert;
};

// Decodes and decrypts the PFX anew on each call, which is what makes it usable as the timed
// baseline for SelectSignerEx. d2i_PKCS12 advances the pointer it is given, hence the separate p.
RawSigner rawOpen(const std::string& der)
{
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    const Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(der.size())));
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* chain = nullptr;
    require(p12 && PKCS12_parse(p12.get(), kPassword, &key, &cert, &chain) == 1, "PKCS12_parse failed");
    freeChain(chain);
    return RawSigner{KeyPtr(key), CertPtr(cert)};
}

// A PKCS#7 signedData holding the content, DER.
std::string rawPkcs7(const RawSigner& signer, const std::string& content)
{
    // The BIO reads the caller's bytes in place, without a copy, so content must outlive it.
    const BioPtr in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    // PKCS7_BINARY keeps OpenSSL from translating line endings, which would alter UTF-16LE bytes.
    // Without PKCS7_DETACHED the content is embedded, and verifiedContent can get it back.
    const Pkcs7Ptr p7(PKCS7_sign(signer.cert.get(), signer.key.get(), nullptr, in.get(), PKCS7_BINARY));
    require(p7 != nullptr, "PKCS7_sign failed");
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7(p7.get(), &der);
    require(length > 0, "i2d_PKCS7 failed");
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

// The signed content when openssl verifies the DER message (signature only).
std::string verifiedContent(const std::string& path, const std::string& der)
{
    orvane::test::writeFile(path, der);
    const orvane::test::CommandResult verified = orvane::test::runCommand(
        {"openssl", "cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in", path}, "");
    require(verified.exitCode == 0, "openssl cms -verify: " + verified.err);
    return verified.out;
}

std::string unbase64(const std::string& text)
{
    // The option -A makes openssl accept the whole text as one long line.
    const orvane::test::CommandResult decoded = orvane::test::runCommand({"openssl", "base64", "-d", "-A"}, text);
    require(decoded.exitCode == 0, "openssl base64: " + decoded.err);
    return decoded.out;
}

// 1 KiB of ASCII text a page signs (the worker signs its UTF-16LE bytes).
std::string pageText()
{
    std::string text;
    while (text.size() < 1024)
        text += "Orvane PFX bench 0123456789 ";
    // The phrase has 28 characters, so 37 copies make 1036 and the cut brings them to 1024; as
    // UTF-16LE that is 2048 bytes to sign.
    return text.substr(0, 1024);
}

} // namespace

// Throws when the process is gone or has no such line. From "VmRSS:    5120 kB" the text after the
// six-character label goes to stol, which skips the blanks, stops at the unit and gives 5120.
long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    throw std::runtime_error("no VmRSS for process " + std::to_string(pid));
}

struct CapiFigures::State {
    // Resumption is off, so each connection of this client makes a full handshake, the same one
    // the floor in printSummary counts.
    State(const std::string& caFile, const std::string& configHome, const std::string& text)
        : peerText(text), client(caFile, false), page(client, "CAPI")
    {
        const orvane::test::IssuedCert signer = pki.issue("pfx-signer", [] {
            orvane::test::CertSpec spec;
            spec.subject = "/C=TW/O=Orvane Bank/CN=Bench Signer";
            return spec;
        }());
        pfxPath = pki.makePfx("bench", signer, kPassword);
        // Split at the last slash, as SelectSignerEx takes folder and file name apart: "/a/b.pfx"
        // becomes "/a" and "b.pfx".
        folder = pfxPath.substr(0, pfxPath.rfind('/'));
        name = pfxPath.substr(pfxPath.rfind('/') + 1);
        der = orvane::test::readFile(pfxPath);
        raw = rawOpen(der);
        // The back-end in this process reads the peer text from the same
        // settings folder as the agent.
        ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        backEnd = std::make_unique<LibObjectCAPI>(437, ZELA_LIBRARY);
        require(backEnd->libraryLoaded(), "the back-end did not load " + std::string(ZELA_LIBRARY));
        // This back-end issues its own challenge, separate from the page session's, so it is
        // answered here as well.
        require(
            backEnd->VerifyServerResponse(orvane::test::responseTo(peerText, backEnd->GetServerAuth()).c_str()) == 0,
            "the back-end refused the challenge's answer");
    }

    int selectSigner() { return backEnd->SelectSignerEx(kFilter, folder.c_str(), name.c_str(), kPassword, "", 0, 0); }

    // Names the same filter, folder, file and password as selectSigner, so the agent and this
    // process open the same PFX.
    std::vector<std::string> selectParams() const { return {kFilter, folder, name, kPassword, "", "0"}; }

    std::string peerText;
    orvane::test::TestPki pki;
    std::string pfxPath;
    std::string folder;
    std::string name;
    std::string der;
    RawSigner raw;
    // Declared before page, which is constructed from it: members are built in this order and
    // destroyed in reverse.
    AgentClient client;
    PageSession page;
    std::unique_ptr<LibObjectCAPI> backEnd;
    // Both readings stay 0 until runMixed has run.
    long beforeMixed = 0;
    long afterMixed = 0;
};

CapiFigures::CapiFigures(const std::string& caFile, const std::string& configHome, const std::string& peerText)
    : state_(std::make_unique<State>(caFile, configHome, peerText))
{
}

CapiFigures::~CapiFigures() = default;

void CapiFigures::registerFigures(const Timed& timed)
{
    State& s = *state_;
    const std::string challenge = orvane::test::resultOf(s.page.call("GetServerAuth"));
    s.page.expect("VerifyServerResponse", {orvane::test::responseTo(s.peerText, challenge)}, "||0||0||");
    s.page.expect("SelectSignerEx", s.selectParams(), "||0||0||");
    require(s.selectSigner() == 0, "SelectSignerEx in this process failed");

    // The agent's message and the raw one sign the same content with the
    // same key, and both verify.
    const std::string text = pageText();
    // The worker signs the UTF-16LE form, so the raw signature must cover these bytes for the
    // comparison to be fair.
    const std::string wide = orvane::test::utf16le(text);
    const std::string fromAgent = unbase64(orvane::test::resultOf(s.page.call("SignPkcs7", {text, kSha256Flags})));
    require(verifiedContent(s.folder + "/agent.p7", fromAgent) == wide,
            "openssl cms does not give back the worker's signed content");
    require(verifiedContent(s.folder + "/raw.p7", rawPkcs7(s.raw, wide)) == wide,
            "openssl cms does not give back the raw signed content");

    timed(kHandshake, [&s] { s.client.handshake(); });
    timed(kRawPkcs7, [&s, wide] { rawPkcs7(s.raw, wide); });
    // The closures copy text and wide, which are locals, but refer to the State, so this object
    // must outlive their last run. A DER message of 256 to 16383 content bytes starts with "MII"
    // in Base64, which checks the answer without decoding it inside the timed part.
    timed(kPageSign, [&s, text] {
        require(s.page.call("SignPkcs7", {text, kSha256Flags}).rfind("||0||MII", 0) == 0, "SignPkcs7 gave no message");
    });
    timed(kRawParse, [&s] { rawOpen(s.der); });
    timed(kSelectSigner, [&s] { require(s.selectSigner() == 0, "SelectSignerEx failed"); });
}

void CapiFigures::runMixed(pid_t agent)
{
    State& s = *state_;
    const std::string text = "Pay 100";
    // Two of every six open the PFX.
    const std::vector<std::pair<std::string, std::vector<std::string>>> requests = {
        {"SelectSignerEx", s.selectParams()},
        {"SignPkcs7", {text, kSha256Flags}},
        {"SignPkcs1", {text, kSha256Flags}},
        {"SelectSignerEx", s.selectParams()},
        {"Hash", {text, "19"}},
        {"GetCertSubject", {}},
    };
    s.beforeMixed = residentKiB(agent);
    std::printf("\nmixed PFX requests: VmRSS %ld KiB before\n", s.beforeMixed);
    for (int i = 1; i <= kMixedRequests; ++i) {
        // Counting from 1, request 1 takes entry 0 and request 7 is back at entry 0. The last,
        // 10000, takes entry 3, so the PFX is opened 3334 times in all.
        const auto& [method, params] = requests[static_cast<std::size_t>(i - 1) % requests.size()];
        const std::string got = s.page.call(method, params);
        // A zero code with an empty result also counts as a failure.
        require(got.rfind("||0||", 0) == 0 && got != "||0||||",
                "PFX request " + std::to_string(i) + " (" + method + ") answered " + got);
        if (i % kMemoryReportEvery == 0) {
            std::printf("mixed PFX requests: VmRSS %ld KiB after %d\n", residentKiB(agent), i);
            // Flushed so that progress shows at once even when the output goes to a pipe or file.
            std::fflush(stdout);
        }
    }
    s.afterMixed = residentKiB(agent);
}

void CapiFigures::printSummary(const Micros& micros, const Micros& cpuMicros) const
{
    const double handshake = micros(kHandshake);
    const double rawSign = micros(kRawPkcs7);
    // With either part missing the floor is 0, since one part alone would be too low a base. Times
    // of 900 and 700 give 1600, and a page time of 2000 is then a ratio of 1.25.
    const double floorSign = handshake > 0 && rawSign > 0 ? handshake + rawSign : 0;
    std::printf("\n== PFX worker: page \"SignPkcs7\" against a handshake plus raw PKCS#7 (RSA 2048) ==\n");
    printFigure(kHandshake, handshake);
    printFigure(kRawPkcs7, rawSign);
    printFigure("floor: full handshake + raw PKCS7_sign", floorSign);
    printFigure(kPageSign, micros(kPageSign));
    printRatio("page \"SignPkcs7\" / floor", micros(kPageSign), floorSign, kRequestAim);

    // Both run on this thread: CPU time is their cost, real time adds the
    // load of the machine.
    std::printf("\n== PFX worker: SelectSignerEx against raw PKCS12_parse (CPU time) ==\n");
    printFigure(kRawParse, cpuMicros(kRawParse));
    printFigure(kSelectSigner, cpuMicros(kSelectSigner));
    printRatio("SelectSignerEx / raw", cpuMicros(kSelectSigner), cpuMicros(kRawParse), kOpenAim);

    const State& s = *state_;
    std::printf("\n== agent resident memory over 10000 mixed PFX requests (VmRSS) ==\n");
    std::printf("  %-46s %10ld KiB\n", "before", s.beforeMixed);
    std::printf("  %-46s %10ld KiB\n", "after", s.afterMixed);
    // Without a first reading there is nothing to divide by, and the ratio is left out.
    if (s.beforeMixed > 0)
        std::printf("  %-46s %10.2f x\n", "after / before",
                    static_cast<double>(s.afterMixed) / static_cast<double>(s.beforeMixed));
}

} // namespace orvane::bench
