// Figures of the agent's PFX worker with one RSA 2048 PFX of the test PKI:
//  1. one "SignPkcs7" page request ("InitDLL=CAPI", past the challenge, the
//     signer chosen with "SelectSignerEx") over a new TLS 1.2 connection,
//     against a full handshake plus a raw PKCS7_sign with the same key;
//  2. the back-end's SelectSignerEx in this process, which opens and parses
//     the PFX, against raw d2i_PKCS12 + PKCS12_parse of the same file;
//  3. the agent's resident memory over 10 000 mixed PFX requests, a third of
//     them opening the PFX.
#ifndef ORVANE_BENCH_CAPI_FIGURES_H
#define ORVANE_BENCH_CAPI_FIGURES_H

#include <sys/types.h>

#include <memory>
#include <string>

#include "PfxFigures.h"

namespace orvane::bench {

// VmRSS of the process in KiB.
long residentKiB(pid_t pid);


class CapiFigures {
public:
    // caFile: the authority of the running agent's certificate; configHome:
    // the settings' parent folder (XDG_CONFIG_HOME) holding the peer text.
    CapiFigures(const std::string& caFile, const std::string& configHome, const std::string& peerText);
    ~CapiFigures();
    CapiFigures(const CapiFigures&) = delete;
    CapiFigures& operator=(const CapiFigures&) = delete;

    // Checks once that the agent's and the raw PKCS#7 verify with openssl
    // and carry the same content, then registers the timed steps.
    void registerFigures(const Timed& timed);

    // The mixed requests to the agent, its VmRSS before and after.
    void runMixed(pid_t agent);

    // micros: real time; cpuMicros: this thread's CPU time, for the steps
    // done in this process.
    void printSummary(const Micros& micros, const Micros& cpuMicros) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace orvane::bench

#endif
