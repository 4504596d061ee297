// A PKCS#12 file standing in for the token (token type 1): opening it with
// the PIN as its password, and forgetting it again.
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "export_guard.h"
#include "zela_codes.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include "orvane/OpenSslPtr.h"
#include "orvane/Pkcs12Iterations.h"
#include "orvane/RegularFile.h"
#include "orvane/Secret.h"

namespace {

// Far above any real PKCS#12 file (a key and a few certificates).
constexpr std::size_t kMostPkcs12Bytes = 16 << 20;

void freeCertChain(STACK_OF(X509) * certs)
{
    sk_X509_pop_free(certs, X509_free);
}

// Why PKCS12_parse refused: a failed integrity check means a wrong password.
int parseFailure()
{
    const unsigned long oldest = ERR_peek_error();
    if (ERR_GET_REASON(oldest) == PKCS12_R_MAC_VERIFY_FAILURE)
        return zela::fail(zela::kPkcs12WrongPassword, "PKCS12 PINCode Error!");
    return zela::fail(zela::kPkcs12ParseError, "PKCS12 Parse Error!");
}

} // namespace

extern "C" int loadPKCS12(const char *path, const char *password)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::startOperation();
        zela::ensureCryptoLoaded();
        if (path == nullptr)
            return zela::fail(zela::kPkcs12FileError, "PKCS12 File Error!");
        if (password == nullptr)
            return zela::fail(zela::kPkcs12NoPassword, "PKCS12 PWD is NULL Error!");

        orvane::SecretBytes der;
        if (!orvane::readRegularFile(path, kMostPkcs12Bytes, der))
            return zela::fail(zela::kPkcs12FileError, "PKCS12 File Path Error!");
        const unsigned char *p = der.data();
        orvane::OsslPtr<PKCS12, PKCS12_free> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(der.size())));
        // A file demanding more iterations than any real one is no file
        // of ours; refused before any of them is run.
        if (!p12 || !orvane::pkcs12IterationsBounded(p12.get(), password))
            return zela::fail(zela::kPkcs12ParseError, "PKCS12 Parse Error!");

        zela::EngineState &state = zela::engine();
        state.p12cert.reset();
        state.p12pkey.reset();
        ERR_clear_error();
        EVP_PKEY *key = nullptr;
        X509 *cert = nullptr;
        STACK_OF(X509) *chain = nullptr;
        if (PKCS12_parse(p12.get(), password, &key, &cert, &chain) != 1)
            return parseFailure();
        // Only the file's own certificate and key are kept.
        orvane::OsslPtr<STACK_OF(X509), freeCertChain> dropChain(chain);
        state.p12pkey.reset(key);
        state.p12cert.reset(cert);
        return 0;
    });
}

extern "C" void reSetPkcs12(void)
{
    zela::engineEntry([&] {
        zela::EngineState &state = zela::engine();
        state.p12cert.reset();
        state.p12pkey.reset();
        zela::startOperation();
    });
}
