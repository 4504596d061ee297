#pragma once
// The work a PKCS#12 file may demand before it is opened: each MAC and
// password-based encryption in it names its own iteration count, and OpenSSL
// runs whatever count the file names (2^31 - 1 holds a thread for minutes).
#include <openssl/pkcs12.h>

namespace orvane {

// Far above any real file's count (OpenSSL writes 2048, other makers up to a
// few hundred thousand), far below what would hold a caller for long.
inline constexpr long kMostPkcs12Iterations = 10'000'000;

// True when no iteration count of the file exceeds kMostPkcs12Iterations:
// its MAC's, each encrypted safe's and each shrouded key bag's. With a
// password, the encrypted safes (their own count checked first) are opened
// to check the key bags inside them too; a safe that does not open with it
// is left to the parse, which fails on it the same way. Without one, only
// what can be read without it is checked.
[[nodiscard]] bool pkcs12IterationsBounded(const PKCS12* p12, const char* password);

} // namespace orvane
