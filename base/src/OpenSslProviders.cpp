#include "orvane/OpenSslProviders.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

namespace orvane {
namespace {

OSSL_PROVIDER* defaultProvider = nullptr;
OSSL_PROVIDER* legacyProvider = nullptr;

void unloadProviders()
{
    OSSL_PROVIDER_unload(legacyProvider);
    OSSL_PROVIDER_unload(defaultProvider);
    legacyProvider = nullptr;
    defaultProvider = nullptr;
}

} // namespace

void loadDefaultAndLegacyProviders()
{
    static const bool loaded = [] {
        ERR_set_mark();
        defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
        legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
        OPENSSL_atexit(unloadProviders);
        // A missing legacy module only costs the old algorithms; it leaves
        // no error entries behind for a later operation to read as its own.
        ERR_pop_to_mark();
        return true;
    }();
    (void)loaded;
}

} // namespace orvane
