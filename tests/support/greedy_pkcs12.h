// PKCS#12 files that demand a chosen iteration count of whoever opens them,
// made without running that count.
#ifndef ORVANE_TEST_SUPPORT_GREEDY_PKCS12_H
#define ORVANE_TEST_SUPPORT_GREEDY_PKCS12_H

#include <string>

namespace orvane::test {

// The DER of the PKCS#12 file with its MAC's iteration count replaced (the
// MAC no longer matches: opening it would run the count before finding out).
std::string withMacIterations(const std::string& pfxDer, long iterations);

// The DER of a PKCS#12 file with a plain safe holding the certificate (DER)
// and a shrouded key bag whose PBE names the iteration count (its content is
// no real key), under a SHA-256 MAC of one iteration with the password.
std::string withKeyBagIterations(const std::string& certDer, const std::string& password, long iterations);

} // namespace orvane::test

#endif
