// A PKCS#12 file standing in for the token (token type 1): opening it with
// the PIN as its password, and forgetting it again.
#include "engine/codes.h"
#include "engine/engine.h"
#include "engine/engine_state.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>

namespace {

using zela::kPkcs12FileError;
using zela::kPkcs12NoPassword;
using zela::kPkcs12ParseError;
using zela::kPkcs12WrongPassword;

struct BioFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct Pkcs12Free {
    void operator()(PKCS12 *p12) const { PKCS12_free(p12); }
};
struct X509StackFree {
    void operator()(STACK_OF(X509) *certs) const { sk_X509_pop_free(certs, X509_free); }
};

// Why PKCS12_parse refused: a failed integrity check means a wrong password.
int parseFailure()
{
    const unsigned long oldest = ERR_peek_error();
    if (ERR_GET_REASON(oldest) == PKCS12_R_MAC_VERIFY_FAILURE)
        return zela::fail(kPkcs12WrongPassword, "PKCS12 PINCode Error!");
    return zela::fail(kPkcs12ParseError, "PKCS12 Parse Error!");
}

}  // namespace

extern "C" int loadPKCS12(const char *path, const char *password)
{
    zela::startOperation();
    zela::ensureCryptoLoaded();
    if (path == nullptr)
        return zela::fail(kPkcs12FileError, "PKCS12 File Error!");
    if (password == nullptr)
        return zela::fail(kPkcs12NoPassword, "PKCS12 PWD is NULL Error!");

    std::unique_ptr<BIO, BioFree> file(BIO_new_file(path, "rb"));
    if (!file)
        return zela::fail(kPkcs12FileError, "PKCS12 File Path Error!");
    std::unique_ptr<PKCS12, Pkcs12Free> p12(d2i_PKCS12_bio(file.get(), nullptr));
    if (!p12)
        return zela::fail(kPkcs12ParseError, "PKCS12 Parse Error!");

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
    std::unique_ptr<STACK_OF(X509), X509StackFree> dropChain(chain);
    state.p12pkey.reset(key);
    state.p12cert.reset(cert);
    return 0;
}

extern "C" void reSetPkcs12(void)
{
    zela::EngineState &state = zela::engine();
    state.p12cert.reset();
    state.p12pkey.reset();
    zela::startOperation();
}
