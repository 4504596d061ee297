// OpenSSL set-up of the library.
#include "engine/engine_state.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

namespace {

OSSL_PROVIDER *defaultProvider = nullptr;
OSSL_PROVIDER *legacyProvider = nullptr;

// Runs first in OpenSSL's own clean-up at exit, while the providers can
// still be released in order.
void unloadProviders()
{
    OSSL_PROVIDER_unload(legacyProvider);
    OSSL_PROVIDER_unload(defaultProvider);
    legacyProvider = nullptr;
    defaultProvider = nullptr;
}

// Older PKCS#12 files are encrypted with RC2 or single DES, which OpenSSL 3
// keeps in its legacy provider. Loading one provider by name stops the
// default one from loading by itself, so both are loaded, once, when the
// library is loaded. They stay until the process ends (the library is
// linked so that it is never unloaded before).
struct Providers {
    Providers()
    {
        ERR_set_mark();
        defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
        legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
        OPENSSL_atexit(unloadProviders);
        // A missing legacy module only costs the old files; it must not
        // leave entries that a later operation would read as its own.
        ERR_pop_to_mark();
    }
};

const Providers providers;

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
