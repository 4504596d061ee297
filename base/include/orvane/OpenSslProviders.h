#pragma once
// OpenSSL 3 keeps the old algorithms (single DES, RC2, RC4 ...) in its legacy
// provider. Loading one provider by name stops the default one from loading
// by itself, so both are loaded together, once per process, and released in
// OpenSSL's own clean-up at exit.

namespace orvane {

void loadDefaultAndLegacyProviders();

} // namespace orvane
