#pragma once
// OpenSSL's heap in a program that handles secrets: every block OpenSSL
// gives back is overwritten first, so its own scratch copies of a password
// or a key (a PKCS#12 key derivation keeps one, for instance) never reach
// the allocator's free lists.

namespace orvane {

// Installs the wiping allocator for OpenSSL. Must run before OpenSSL's first
// allocation in the process (first thing in main); false when it came too
// late and OpenSSL keeps its own.
bool wipeOpenSslMemoryOnFree() noexcept;

} // namespace orvane
