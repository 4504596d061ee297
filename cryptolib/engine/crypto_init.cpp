// OpenSSL set-up of the library.
#include "engine/engine_state.h"
#include "orvane/OpenSslProviders.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

namespace {

// Older PKCS#12 files are encrypted with RC2 or single DES, which OpenSSL 3
// keeps in its legacy provider: both providers are loaded when the library
// is loaded, and stay until the process ends (the library is linked so that
// it is never unloaded before).
[[maybe_unused]] const bool providersLoaded = (orvane::loadDefaultAndLegacyProviders(), true);

} // namespace

namespace zela {

void ensureCryptoLoaded()
{
    EngineState &state = engine();
    if (state.loadcrypto)
        return;
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS,
                        nullptr);
    ERR_load_PKCS11_strings();
    state.loadcrypto = true;
}

} // namespace zela
