// PKCS#12 (PFX) files: built from an issued certificate and the request's
// key, opened for signing, and re-protected under a new password.
#include "pfx/pfx.h"
#include "pfx/pfx_state.h"

#include "engine/engine_state.h"
#include "orvane/Pkcs12Iterations.h"
#include "orvane/RegularFile.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <cstdio>

namespace zela::pfx {
namespace {

using Pkcs12Ptr = orvane::OsslPtr<PKCS12, PKCS12_free>;
using NamePtr = orvane::OsslPtr<X509_NAME, X509_NAME_free>;
using BioPtr = orvane::OsslPtr<BIO, BIO_free>;

constexpr const char *kFriendlyName = "ZELA";
constexpr int kIterations = 2048;
constexpr int kMacIterations = 1;
// A request key file holds one encrypted PKCS#8 key in PEM form.
constexpr std::size_t kMostKeyFileBytes = 1 << 20;

// The PKCS#12 of the key, certificate and further certificates: the key
// bag under pbeWithSHAAnd3-KeyTripleDES-CBC, the certificates under
// pbeWithSHAAnd40BitRC2-CBC, 2048 iterations, then a SHA-1 MAC of one
// iteration. Empty when OpenSSL refuses.
std::vector<unsigned char> buildPkcs12(const orvane::SecretString &password, EVP_PKEY *key, X509 *cert,
                                       STACK_OF(X509) * further)
{
    std::vector<unsigned char> der;
    Pkcs12Ptr p12(PKCS12_create(password.c_str(), kFriendlyName, key, cert, further,
                                NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And40BitRC2_CBC, kIterations,
                                -1, 0));
    if (!p12 || PKCS12_set_mac(p12.get(), password.c_str(), -1, nullptr, 0, kMacIterations, EVP_sha1()) != 1)
        return der;
    unsigned char *bytes = nullptr;
    const int length = i2d_PKCS12(p12.get(), &bytes);
    if (length > 0)
        der.assign(bytes, bytes + length);
    OPENSSL_free(bytes);
    return der;
}

// One pair of a filter: false when OpenSSL knows the key but refuses the
// value for it (a country of three letters, an empty CN); an unknown key is
// skipped.
bool addFilterEntry(X509_NAME *name, const std::string &key, const std::string &value)
{
    ERR_set_mark();
    const orvane::OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free> type(OBJ_txt2obj(key.c_str(), 0));
    const bool added =
        !type || X509_NAME_add_entry_by_OBJ(name, type.get(), MBSTRING_UTF8,
                                            reinterpret_cast<const unsigned char *>(value.c_str()), -1, -1, 0) == 1;
    ERR_pop_to_mark();
    return added;
}

// The name of a filter "key=value,key=value" (values UTF-8; keys OpenSSL
// does not know are skipped; a key without "=" at the end is ignored). Null
// when a pair cannot be made into an entry: such a filter matches nothing,
// as leaving the pair out would let it match certificates it names not.
NamePtr filterName(const std::string &filter)
{
    NamePtr name(X509_NAME_new());
    std::size_t pos = 0;
    while (name && pos < filter.size()) {
        const std::size_t equals = filter.find('=', pos);
        if (equals == std::string::npos)
            break;
        std::size_t end = filter.find(',', equals + 1);
        if (end == std::string::npos)
            end = filter.size();
        const std::string key = filter.substr(pos, equals - pos);
        const std::string value = filter.substr(equals + 1, end - equals - 1);
        if (!addFilterEntry(name.get(), key, value))
            return nullptr;
        pos = end + 1;
    }
    return name;
}

// By CN: the first certificate whose subject holds "CN=<request CN>",
// taken out of the list; else the last one, left in it.
CertPtr certByCn(STACK_OF(X509) * certs)
{
    const NamePtr name = filterName("CN=" + state().PKCS10CN + ",");
    for (int i = 0; name && i < sk_X509_num(certs); ++i) {
        if (X509_NAME_sub(name.get(), X509_get_subject_name(sk_X509_value(certs, i))) == 0)
            return CertPtr(sk_X509_delete(certs, i));
    }
    X509 *last = sk_X509_value(certs, sk_X509_num(certs) - 1);
    X509_up_ref(last);
    return CertPtr(last);
}

// The request key of the certificate's public key from its key file, or
// null when the file cannot be read or does not decrypt.
KeyPtr readKeyFile(const std::string &folder, X509 *cert)
{
    const std::string path = keyFilePath(folder, X509_get0_pubkey(cert));
    const std::optional<orvane::SecretString> passphrase = keyFilePassphrase();
    orvane::SecretBytes pem;
    if (path.empty() || !passphrase || !orvane::readRegularFile(path, kMostKeyFileBytes, pem))
        return nullptr;
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    ERR_set_mark();
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char *>(passphrase->c_str()))
                   : nullptr);
    ERR_pop_to_mark();
    return key;
}

int keyFileUnreadable()
{
    fail(kCreateNoKey);
    setMessage(messageOf(kCreateKeyMismatch));
    return kCreateNoKey;
}

bool keyFits(X509 *cert, EVP_PKEY *key)
{
    ERR_set_mark();
    const bool fits = key != nullptr && X509_check_private_key(cert, key) == 1;
    ERR_pop_to_mark();
    return fits;
}

// Checks and builds; PfxDerData is left to the caller. 0, 3007 or 3008.
int buildFor(X509 *cert, STACK_OF(X509) * further, const char *password, std::vector<unsigned char> &der)
{
    PfxState &s = state();
    if (!keyFits(cert, s.PKCS10Key.get()))
        return fail(kCreateKeyMismatch);
    der = buildPkcs12(orvane::SecretString(password), s.PKCS10Key.get(), cert, further);
    return der.empty() ? fail(kCreatePkcs12) : 0;
}

int createDerPfx(const char *text, int form, const char *password)
{
    reset();
    if (text == nullptr)
        return fail(kCreateNoCerts);
    if (password == nullptr)
        return fail(kCreateNoPassword);
    if (!state().PKCS10Key)
        return fail(kCreateNoKey);
    CertInput input;
    if (const int code = readCertInput(text, form, input); code != 0)
        return code;
    const CertPtr cert = form == 1 ? std::move(input.cert) : certByCn(input.certs);
    std::vector<unsigned char> der;
    if (const int code = buildFor(cert.get(), form == 1 ? nullptr : input.certs, password, der); code != 0)
        return code;
    state().PfxDerData = std::move(der);
    return 0;
}

// The key of a bare certificate: the last request's when it fits, else the
// one waiting in the key file of the certificate's public key (a request
// made before a restart), which stays on disk. 0, 3003 or 3007.
int keyForCertificate(X509 *cert, const std::string &folder)
{
    PfxState &s = state();
    if (keyFits(cert, s.PKCS10Key.get()))
        return 0;
    if (KeyPtr waiting = readKeyFile(folder, cert)) {
        s.PKCS10Key = std::move(waiting);
        return 0;
    }
    // The last request's key stays for its own certificate.
    return s.PKCS10Key ? fail(kCreateKeyMismatch) : fail(kCreateNoKey);
}

int createDerPfx2(const char *text, int form, const char *password, const char *keyFolder, const char *pfxPath)
{
    reset();
    if (text == nullptr)
        return fail(kCreateNoCerts);
    if (password == nullptr)
        return fail(kCreateNoPassword);
    CertInput input;
    if (const int code = readCertInput(text, form, input); code != 0)
        return code;
    const std::string folder = keyFolder != nullptr ? keyFolder : "";
    X509 *cert = nullptr;
    STACK_OF(X509) *further = nullptr;
    if (form == 1) {
        cert = input.cert.get();
        if (const int code = keyForCertificate(cert, folder); code != 0)
            return code;
    } else {
        // Every certificate of the message goes in as a further one, the
        // user's own included.
        cert = endEntity(input.certs);
        further = input.certs;
        state().PKCS10Key = readKeyFile(folder, cert);
        if (!state().PKCS10Key)
            return keyFileUnreadable();
    }
    std::vector<unsigned char> der;
    if (const int code = buildFor(cert, further, password, der); code != 0)
        return code;

    const bool toFile = pfxPath != nullptr && *pfxPath != '\0';
    if (toFile && !replaceFile(pfxPath, der.data(), der.size()))
        return fail(kCreateWritePfx);
    // The key file goes only once its key is safe in the PFX file.
    if (toFile && form != 1)
        std::remove(keyFilePath(folder, X509_get0_pubkey(cert)).c_str());
    state().PfxDerData = std::move(der);
    return 0;
}

void dropLoaded()
{
    PfxState &s = state();
    s.SignerKey.reset();
    s.SignerCert.reset();
    s.SignerCertChain.reset();
}

void keepPassword(const char *password)
{
    orvane::SecretString &kept = state().pfxPassword;
    orvane::wipe(kept.data(), kept.capacity());
    kept = orvane::SecretString(password);
}

int loadDerPfx(const unsigned char *der, int length, const char *password, const char *filter)
{
    reset();
    dropLoaded();
    if (der == nullptr || length <= 0)
        return fail(kLoadNoDer);
    if (password == nullptr)
        return fail(kLoadNoPassword);
    keepPassword(password);

    const unsigned char *p = der;
    const Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, length));
    // A file demanding more iterations than any real one is refused as
    // malformed before any of them is run.
    if (!p12 || !orvane::pkcs12IterationsBounded(p12.get(), password))
        return fail(kLoadBadDer);
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    STACK_OF(X509) *chain = nullptr;
    ERR_set_mark();
    const bool parsed = PKCS12_parse(p12.get(), password, &key, &cert, &chain) == 1;
    ERR_pop_to_mark();
    if (!parsed)
        return fail(kLoadParse);
    PfxState &s = state();
    s.SignerKey.reset(key);
    s.SignerCert.reset(cert);
    s.SignerCertChain.reset(chain);
    if (!s.SignerCert)
        return fail(kBadCertificate);
    if (filter != nullptr && *filter != '\0') {
        const NamePtr wanted = filterName(filter);
        if (!wanted || X509_NAME_sub(wanted.get(), X509_get_subject_name(cert)) != 0) {
            dropLoaded();
            return fail(kLoadSubject);
        }
    }
    return fillCertFields(s.SignerCert.get());
}

int changePfxPwd(const char *newPassword)
{
    reset();
    if (newPassword == nullptr)
        return fail(kChangeNoPassword);
    PfxState &s = state();
    if (!s.SignerCert || !s.SignerKey)
        return fail(kChangeNothingLoaded);
    if (!keyFits(s.SignerCert.get(), s.SignerKey.get()))
        return fail(kChangeKeyMismatch);
    std::vector<unsigned char> der =
        buildPkcs12(orvane::SecretString(newPassword), s.SignerKey.get(), s.SignerCert.get(), s.SignerCertChain.get());
    if (der.empty())
        return fail(kChangePkcs12);
    s.PfxDerData = std::move(der);
    return 0;
}

} // namespace
} // namespace zela::pfx

using namespace zela::pfx;

extern "C" int PFX_CreateDerPfx(const char *certs, int form, const char *password)
{
    return guarded(kCreatePkcs12, [&] { return createDerPfx(certs, form, password); });
}

extern "C" int PFX_CreateDerPfx2(const char *certs, int form, const char *password, const char *keyFolder,
                                 const char *pfxPath)
{
    return guarded(kCreatePkcs12, [&] { return createDerPfx2(certs, form, password, keyFolder, pfxPath); });
}

extern "C" int PFX_LoadDerPfx(const unsigned char *der, int length, const char *password, const char *filter)
{
    return guarded(kLoadBadDer, [&] { return loadDerPfx(der, length, password, filter); });
}

extern "C" int PFX_ChangePfxPwd(const char *newPassword)
{
    return guarded(kChangePkcs12, [&] { return changePfxPwd(newPassword); });
}

extern "C" const unsigned char *PFX_getPfx(void)
{
    return zela::plainEntry<const unsigned char *>([]() -> const unsigned char * { return state().PfxDerData.data(); });
}

// 0 when the body fails.
extern "C" int PFX_getPfxSize(void)
{
    return orvane::guardedEntry([]() -> int { return static_cast<int>(state().PfxDerData.size()); },
                                [](orvane::EntryFailure) { return 0; });
}
