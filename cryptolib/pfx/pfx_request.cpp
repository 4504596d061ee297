// Software-key certificate requests: a new RSA key, a PKCS#10 request for
// one CN, and (PFX_MakePKCS102) the key kept encrypted in a key file until
// the issued certificate comes back.
#include "pfx/pfx.h"
#include "pfx/pfx_state.h"

#include "engine/engine_state.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>

namespace zela::pfx {
namespace {

using NamePtr = orvane::OsslPtr<X509_NAME, X509_NAME_free>;
using RequestPtr = orvane::OsslPtr<X509_REQ, X509_REQ_free>;
using KeyCtxPtr = orvane::OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using BioPtr = orvane::OsslPtr<BIO, BIO_free>;
using Pkcs8InfoPtr = orvane::OsslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using Pkcs8Ptr = orvane::OsslPtr<X509_SIG, X509_SIG_free>;
using AlgorithmPtr = orvane::OsslPtr<X509_ALGOR, X509_ALGOR_free>;

constexpr std::size_t kCnRoom = 256;
constexpr unsigned long kPublicExponent = 65537;
constexpr int kKeyFileIterations = 2048;
constexpr int kKeyFileSaltLength = 8;

enum class DigestRule { kRequest, kRequest2 };

const EVP_MD *requestDigest(DigestRule rule, int bits)
{
    if (rule == DigestRule::kRequest)
        return bits == 4096 ? EVP_sha384() : EVP_sha256();
    if (bits == 4096)
        return EVP_sha512();
    return bits == 3072 ? EVP_sha384() : EVP_sha256();
}

// The subject of one CN entry of UTF-8 text; null when the CN does not fit
// the CN field or OpenSSL refuses it as a name entry.
NamePtr subjectOf(const char *cn)
{
    NamePtr name(X509_NAME_new());
    if (!name || std::strlen(cn) >= kCnRoom ||
        X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cn), -1, -1,
                                   0) != 1)
        return nullptr;
    return name;
}

// An RSA key of the size with exponent 65537: 0, 2002 or 2004.
int generateKey(int bits, KeyPtr &key)
{
    KeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!ctx)
        return fail(kMakeKeyNew);
    using BnPtr = orvane::OsslPtr<BIGNUM, BN_free>;
    BnPtr exponent(BN_new());
    EVP_PKEY *made = nullptr;
    if (!exponent || BN_set_word(exponent.get(), kPublicExponent) != 1 || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) <= 0 || EVP_PKEY_keygen(ctx.get(), &made) <= 0)
        return fail(kMakeGenerate);
    key.reset(made);
    return 0;
}

// The key as encrypted PKCS#8 PEM: PBES2, PBKDF2 with HMAC-SHA1 and 2048
// iterations, an 8-byte random salt, AES-128-CBC with a random IV.
bool encryptedKeyPem(EVP_PKEY *key, const orvane::SecretString &passphrase, orvane::SecretBytes &pem)
{
    AlgorithmPtr algorithm(PKCS5_pbe2_set_iv(EVP_aes_128_cbc(), kKeyFileIterations, nullptr, kKeyFileSaltLength,
                                             nullptr, NID_hmacWithSHA1));
    Pkcs8InfoPtr info(EVP_PKEY2PKCS8(key));
    if (!algorithm || !info)
        return false;
    Pkcs8Ptr encrypted(
        PKCS8_set0_pbe(passphrase.c_str(), static_cast<int>(passphrase.size()), info.get(), algorithm.get()));
    if (!encrypted)
        return false;
    algorithm.release(); // now owned by the encrypted structure
    BioPtr out(BIO_new(BIO_s_secmem()));
    if (!out || PEM_write_bio_PKCS8(out.get(), encrypted.get()) != 1)
        return false;
    const char *data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    if (length <= 0)
        return false;
    pem.assign(data, data + length);
    return true;
}

// Writes the key file of the key into the folder: 0 or 2007.
int writeKeyFile(EVP_PKEY *key, const char *folder)
{
    const std::optional<orvane::SecretString> passphrase = keyFilePassphrase();
    orvane::SecretBytes pem;
    const std::string path = keyFilePath(folder != nullptr ? folder : "", key);
    if (!passphrase || path.empty() || !encryptedKeyPem(key, *passphrase, pem) ||
        !replaceFile(path, pem.data(), pem.size()))
        return fail(kMakeKeyFile);
    return 0;
}

// Base64 of the request's DER, or empty.
std::string requestText(X509_REQ *request)
{
    unsigned char *der = nullptr;
    const int length = i2d_X509_REQ(request, &der);
    if (length <= 0)
        return {};
    std::string text = base64Text(der, static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return text;
}

int makeRequest(const char *cn, int bits, DigestRule rule, const char *keyFolder)
{
    reset();
    if (cn == nullptr)
        return fail(kMakeBadCn);
    NamePtr subject = subjectOf(cn);
    if (!subject)
        return fail(kMakeBadCn);

    PfxState &s = state();
    s.PKCS10CN = cn;
    s.PKCS10Key.reset();
    RequestPtr request(X509_REQ_new());
    if (!request)
        return fail(kMakeReqNew);
    if (const int code = generateKey(bits, s.PKCS10Key); code != 0)
        return code;
    if (X509_REQ_set_pubkey(request.get(), s.PKCS10Key.get()) != 1)
        return fail(kMakeAssign);
    if (rule == DigestRule::kRequest2)
        if (const int code = writeKeyFile(s.PKCS10Key.get(), keyFolder); code != 0)
            return code;

    if (X509_REQ_set_version(request.get(), 0) != 1 || X509_REQ_set_subject_name(request.get(), subject.get()) != 1 ||
        X509_REQ_sign(request.get(), s.PKCS10Key.get(), requestDigest(rule, bits)) <= 0)
        return fail(kMakeSign);
    std::string text = requestText(request.get());
    if (text.empty())
        return fail(kMakeSign);
    s.PKCS10OutB64CSR = std::move(text);
    return 0;
}

} // namespace
} // namespace zela::pfx

using namespace zela::pfx;

extern "C" int PFX_MakePKCS10(const char *cn, int bits)
{
    return guarded(kMakeKeyNew, [&] { return makeRequest(cn, bits, DigestRule::kRequest, nullptr); });
}

extern "C" int PFX_MakePKCS102(const char *cn, int bits, const char *keyFolder)
{
    return guarded(kMakeKeyNew, [&] { return makeRequest(cn, bits, DigestRule::kRequest2, keyFolder); });
}

extern "C" const char *PFX_getBase64PKCS10(void)
{
    return zela::plainEntry<const char *>([]() -> const char * { return state().PKCS10OutB64CSR.c_str(); });
}
