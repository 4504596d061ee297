// A token key as an OpenSSL RSA key: the public numbers come from the token,
// the private operations (PKCS#1 v1.5 signing and decryption) run on it.
//
// OpenSSL 3 deprecates the RSA method and the RSA key setters, but a key
// whose private half never leaves the token can only be plugged into
// OpenSSL's RSA code through them.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "p11/p11_internal.h"
#include "export_guard.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <vector>
#include "orvane/OpenSslPtr.h"

namespace {

using Bytes = std::vector<unsigned char>;

// PKCS#1 v1.5 padding takes at least this many bytes of the modulus.
constexpr int kPkcs1Overhead = 11;
// MD5 and SHA-1 digests side by side, signed without a DigestInfo.
constexpr unsigned int kMd5Sha1Length = 36;

using RsaPtr = orvane::OsslPtr<RSA, RSA_free>;

using X509SigPtr = orvane::OsslPtr<X509_SIG, X509_SIG_free>;

PKCS11_KEY *key_of(const RSA *rsa)
{
    return static_cast<PKCS11_KEY *>(RSA_get_ex_data(rsa, 0));
}

// The session of the key's token and the key size (modulus bytes). A key
// cut off from its token queues "no token available" under `function`.
struct KeySession {
    CK_FUNCTION_LIST *method = nullptr;
    CK_SESSION_HANDLE session = 0;
    int size = 0;
};

// The key's modulus size, read from the token once per key record: an
// object's modulus never changes, and reading an attribute costs the module
// more than the rest of a signature's host work.
int modulus_bytes(PKCS11_KEY *key)
{
    if (key->priv->modulus_bytes <= 0)
        key->priv->modulus_bytes = PKCS11_get_key_size(key);
    return key->priv->modulus_bytes;
}

bool key_session(PKCS11_KEY *key, int function, KeySession *out)
{
    if (!p11::token_session(p11::record_token(key), function, &out->method, &out->session))
        return false;
    out->size = modulus_bytes(key);
    return true;
}

// The DER DigestInfo {type's identifier with a NULL parameter, digest}, or
// empty when the type has no identifier. Queues nothing.
Bytes digest_info(int type, const unsigned char *digest, unsigned int len)
{
    ERR_set_mark();
    ASN1_OBJECT *oid = OBJ_nid2obj(type);
    ERR_pop_to_mark();
    if (oid == nullptr || OBJ_length(oid) == 0)
        return {};

    X509SigPtr sig(X509_SIG_new());
    if (sig == nullptr)
        return {};
    X509_ALGOR *algorithm = nullptr;
    ASN1_OCTET_STRING *octets = nullptr;
    X509_SIG_getm(sig.get(), &algorithm, &octets);
    if (!X509_ALGOR_set0(algorithm, oid, V_ASN1_NULL, nullptr) ||
        !ASN1_OCTET_STRING_set(octets, digest, static_cast<int>(len)))
        return {};
    const int size = i2d_X509_SIG(sig.get(), nullptr);
    if (size <= 0)
        return {};
    Bytes der(static_cast<size_t>(size));
    unsigned char *cursor = der.data();
    return i2d_X509_SIG(sig.get(), &cursor) == size ? der : Bytes{};
}

bool refuse_padding(int padding)
{
    if (padding == RSA_PKCS1_PADDING)
        return false;
    std::printf("pkcs11 engine: only RSA_PKCS1_PADDING allowed so far\n");
    std::fflush(stdout);
    return true;
}

// PKCS#1 v1.5 decryption on the token: the plaintext length, or
// `moduleFailure` when the key has no token or the module fails (queued).
int decrypt_on_token(int flen, const unsigned char *from, unsigned char *to, PKCS11_KEY *key, int padding,
                     int moduleFailure)
{
    if (refuse_padding(padding))
        return -1;
    if (key == nullptr || flen < 0)
        return -1;
    KeySession ks;
    if (!key_session(key, P11_F_RSA_DECRYPT, &ks))
        return moduleFailure;

    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    CK_RV rv = ks.method->C_DecryptInit(ks.session, &mechanism, key->priv->object);
    // The plaintext is shorter than the input; the room offered never
    // exceeds the output buffer, which holds the key size.
    CK_ULONG len = static_cast<CK_ULONG>(std::min(flen, ks.size));
    if (rv == CKR_OK)
        rv = ks.method->C_Decrypt(ks.session, const_cast<unsigned char *>(from), static_cast<CK_ULONG>(flen), to, &len);
    if (rv != CKR_OK) {
        P11err(P11_F_RSA_DECRYPT, rv);
        return moduleFailure;
    }
    return static_cast<int>(len);
}

// ---- Entries of the token RSA method ----

int pkcs11_rsa_encrypt(int flen, const unsigned char *from, unsigned char *to, RSA *rsa, int padding)
{
    return PKCS11_private_encrypt(flen, from, to, key_of(rsa), padding);
}

// OpenSSL's EVP decryption takes 0 for an empty plaintext, so a module
// failure has to come back negative here.
int pkcs11_rsa_decrypt(int flen, const unsigned char *from, unsigned char *to, RSA *rsa, int padding)
{
    return decrypt_on_token(flen, from, to, key_of(rsa), padding, -1);
}

int pkcs11_rsa_sign(int type, const unsigned char *m, unsigned int m_len, unsigned char *sigret, unsigned int *siglen,
                    const RSA *rsa)
{
    return PKCS11_sign(type, m, m_len, sigret, siglen, key_of(rsa));
}

// ---- Key operations of RSA keys ----

int pkcs11_get_rsa_public(PKCS11_KEY *, EVP_PKEY *)
{
    return 0;
}

// Gives `pkey` an RSA key with the token key's public numbers and the token
// method. The RSA object is complete before it is attached: attached
// earlier, OpenSSL would take it for an ordinary key of its own provider,
// which cannot sign without the private numbers.
int pkcs11_get_rsa_private(PKCS11_KEY *key, EVP_PKEY *pkey)
{
    PKCS11_TOKEN *token = p11::record_token(key);
    if (token == nullptr)
        return -1;
    BIGNUM *n = nullptr;
    BIGNUM *e = nullptr;
    const bool read = pkcs11_getattr_bn(token, key->priv->object, CKA_MODULUS, &n) == 0 &&
                      pkcs11_getattr_bn(token, key->priv->object, CKA_PUBLIC_EXPONENT, &e) == 0;
    p11::BnPtr ownedN(n);
    p11::BnPtr ownedE(e);
    RSA_METHOD *method = PKCS11_get_rsa_method();
    RsaPtr rsa(read && method != nullptr ? RSA_new() : nullptr);
    if (rsa == nullptr || !RSA_set0_key(rsa.get(), ownedN.get(), ownedE.get(), nullptr))
        return -1;
    ownedN.release();
    ownedE.release();
    if (!RSA_set_method(rsa.get(), method) || !RSA_set_ex_data(rsa.get(), 0, key) ||
        !EVP_PKEY_assign_RSA(pkey, rsa.get()))
        return -1;
    rsa.release(); // the EVP_PKEY holds it now
    return 0;
}

} // namespace

const PKCS11_KEY_ops pkcs11_rsa_ops = {EVP_PKEY_RSA, pkcs11_get_rsa_public, pkcs11_get_rsa_private};

void p11::release_key_object(EVP_PKEY *pkey)
{
    if (pkey == nullptr)
        return;
    if (EVP_PKEY_get_base_id(pkey) == EVP_PKEY_RSA) {
        RSA *rsa = EVP_PKEY_get1_RSA(pkey);
        if (rsa != nullptr)
            RSA_set_ex_data(rsa, 0, nullptr);
        RSA_free(rsa);
    }
    EVP_PKEY_free(pkey);
}

extern "C" RSA_METHOD *PKCS11_get_rsa_method(void)
{
    return zela::p11Entry<RSA_METHOD *>([&]() -> RSA_METHOD * {
        // Verification keeps OpenSSL's own entry: it needs only the public
        // numbers, and OpenSSL 3 calls a verify entry unconditionally.
        static RSA_METHOD *method = nullptr;
        if (method != nullptr)
            return method;
        RSA_METHOD *copy = RSA_meth_dup(RSA_get_default_method());
        if (copy == nullptr)
            return nullptr;
        if (!RSA_meth_set_priv_enc(copy, pkcs11_rsa_encrypt) || !RSA_meth_set_priv_dec(copy, pkcs11_rsa_decrypt) ||
            !RSA_meth_set_sign(copy, pkcs11_rsa_sign)) {
            RSA_meth_free(copy);
            return nullptr;
        }
        method = copy;
        return method;
    });
}

extern "C" EVP_PKEY *PKCS11_get_private_key(PKCS11_KEY *key)
{
    return zela::p11Entry<EVP_PKEY *>([&]() -> EVP_PKEY * {
        if (key == nullptr || key->priv == nullptr || key->priv->ops == nullptr)
            return nullptr;
        if (key->evp_key != nullptr)
            return key->evp_key;
        p11::EvpPkeyPtr pkey(EVP_PKEY_new());
        const PKCS11_KEY_ops *ops = key->priv->ops;
        if (pkey == nullptr || ops->get_private(key, pkey.get()) != 0 || ops->get_public(key, pkey.get()) != 0)
            return nullptr;
        key->evp_key = pkey.release();
        return key->evp_key;
    });
}

extern "C" EVP_PKEY *PKCS11_get_public_key(PKCS11_KEY *key)
{
    return zela::p11Entry<EVP_PKEY *>([&]() -> EVP_PKEY * { return PKCS11_get_private_key(key); });
}

extern "C" int PKCS11_sign(int type, const unsigned char *m, unsigned int m_len, unsigned char *sigret,
                           unsigned int *siglen, PKCS11_KEY *key)
{
    return zela::p11Entry<int>([&]() -> int {
        KeySession ks;
        if (key == nullptr || !key_session(key, P11_F_RSA_SIGN, &ks))
            return 0;
        // What is longer than the modulus never fits, DigestInfo or not.
        if (m_len >= static_cast<unsigned int>(ks.size))
            return 0;
        Bytes encoded;
        if (type == NID_md5_sha1) {
            if (m_len != kMd5Sha1Length)
                return 0;
            encoded.assign(m, m + m_len);
        } else {
            encoded = digest_info(type, m, m_len);
        }
        if (encoded.empty() || static_cast<int>(encoded.size()) + kPkcs1Overhead > ks.size)
            return 0;
        const int len =
            PKCS11_private_encrypt(static_cast<int>(encoded.size()), encoded.data(), sigret, key, RSA_PKCS1_PADDING);
        if (len <= 0)
            return 0;
        *siglen = static_cast<unsigned int>(len);
        return 1;
    });
}

extern "C" int PKCS11_private_encrypt(int flen, const unsigned char *from, unsigned char *to, PKCS11_KEY *key,
                                      int padding)
{
    return zela::p11Entry<int>([&]() -> int {
        if (key == nullptr || padding != RSA_PKCS1_PADDING || flen < 0)
            return -1;
        KeySession ks;
        if (!key_session(key, P11_F_RSA_SIGN, &ks) || flen > ks.size - kPkcs1Overhead)
            return -1;

        CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
        CK_RV rv = ks.method->C_SignInit(ks.session, &mechanism, key->priv->object);
        CK_ULONG len = static_cast<CK_ULONG>(ks.size);
        if (rv == CKR_OK)
            rv =
                ks.method->C_Sign(ks.session, const_cast<unsigned char *>(from), static_cast<CK_ULONG>(flen), to, &len);
        if (rv != CKR_OK) {
            P11err(P11_F_RSA_SIGN, rv);
            return -1;
        }
        return len == static_cast<CK_ULONG>(ks.size) ? ks.size : -1;
    });
}

extern "C" int PKCS11_private_decrypt(int flen, const unsigned char *from, unsigned char *to, PKCS11_KEY *key,
                                      int padding)
{
    return zela::p11Entry<int>([&]() -> int { return decrypt_on_token(flen, from, to, key, padding, 0); });
}

extern "C" int PKCS11_verify(int, const unsigned char *, unsigned int, const unsigned char *, unsigned int,
                             PKCS11_KEY *)
{
    return zela::p11Entry<int>([&]() -> int {
        P11err(P11_F_RSA_VERIFY, P11_R_NOT_SUPPORTED);
        return -1;
    });
}
