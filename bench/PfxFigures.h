// Figures of the PFX library against raw OpenSSL with the same software
// key: PFX_PKCS1Sign and PFX_PKCS7Sign of 1 KiB against one EVP_DigestSign
// (SHA-256), and PFX_LoadDerPfx against d2i_PKCS12 plus PKCS12_parse.
#ifndef ORVANE_BENCH_PFX_FIGURES_H
#define ORVANE_BENCH_PFX_FIGURES_H

#include <functional>
#include <string>

namespace orvane::bench {

using Timed = std::function<void(const char* name, std::function<void()> step)>;
using Micros = std::function<double(const std::string& name)>;

// Makes a key, certificate and PFX in the folder with the openssl command
// line, loads it, checks that library and raw signatures are the same bytes
// and that the PKCS#7 verifies, then registers the timed steps.
void registerPfxFigures(const std::string& folder, const std::string& data, const Timed& timed);

// One figure in microseconds, "n/a" when left out by the filter or failed.
void printFigure(const char* name, double micros);
// micros / floorMicros against its aim, "n/a" when either is missing.
void printRatio(const std::string& what, double micros, double floorMicros, double aim);

// The figures and the two ratios with their aims.
void printPfxSummary(const Micros& micros);

} // namespace orvane::bench

#endif
