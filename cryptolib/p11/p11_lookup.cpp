// Finding the key of a certificate, the certificate of a key, and keys by
// label, identifier or RSA modulus; reading a key's numbers.
#include "p11/p11_internal.h"
#include "export_guard.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <vector>

// Answers lookups by enumerating a token's certificates or keys and returning a pointer to the
// first record that fits; the result points into the enumerated list and is not a copy.
// Identifiers and labels are compared straight from the records, while the X.509 lookups compare
// RSA moduli, which needs a key object for each key visited. An empty byte vector means "no
// modulus" throughout and is not accepted as a match. The other functions read details of a single
// key, and v_CardType decides which attribute PKCS11_get_key_value fetches.
int v_CardType = 0; // declared with C linkage in p11.h

namespace {

using Bytes = std::vector<unsigned char>;

// The lengths are compared first, so memcmp stays within both identifiers. Two zero-length
// identifiers count as equal. Both records need a non-null priv.
template <class A, class B>
bool same_private_id(const A &a, const B &b)
{
    return a.priv->id_len == b.priv->id_len && std::memcmp(a.priv->id, b.priv->id, a.priv->id_len) == 0;
}

// Big-endian without leading zeros, so equal numbers give equal vectors: 65537 becomes the three
// bytes 01 00 01. Zero gives an empty vector.
Bytes bn_bytes(const BIGNUM *bn)
{
    Bytes bytes(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, bytes.data());
    return bytes;
}

// The RSA modulus of a key; empty for other keys.
Bytes pkey_modulus(const EVP_PKEY *pkey)
{
    // Starting from null makes OpenSSL allocate the number; `owned` below frees it once the bytes
    // have been copied.
    BIGNUM *n = nullptr;
    if (pkey == nullptr || EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA ||
        !EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n))
        return {};
    p11::BnPtr owned(n);
    return bn_bytes(n);
}

Bytes cert_modulus(X509 *x509)
{
    // X509_get0_pubkey only lends the key, so nothing is released here.
    return x509 != nullptr ? pkey_modulus(X509_get0_pubkey(x509)) : Bytes{};
}

// The modulus of a token key, taken from its key object; empty when the
// key object cannot be built.
Bytes key_modulus(PKCS11_KEY &key)
{
    // The first call for a key reads its public numbers from the token and leaves the built object
    // in key.evp_key; later calls reuse it.
    return pkey_modulus(PKCS11_get_private_key(&key));
}

// Walks `keys` for the key of the wanted kind whose modulus is `wanted`.
// A key whose key object cannot be built ends the walk unless
// `skipUnreadable`.
PKCS11_KEY *key_with_modulus(PKCS11_KEY *keys, unsigned int nkeys, const Bytes &wanted, int isPrivate,
                             bool skipUnreadable)
{
    for (unsigned int i = 0; i < nkeys; ++i) {
        // The modulus is fetched before the kind is checked, so an unreadable key of the other
        // kind also counts. With an unreadable public key ahead of the matching private one, the
        // result is null without `skipUnreadable` and the private key with it.
        const Bytes modulus = key_modulus(keys[i]);
        if (modulus.empty()) {
            if (skipUnreadable)
                continue;
            return nullptr;
        }
        if (keys[i].isPrivate == isPrivate && modulus == wanted)
            return &keys[i];
    }
    return nullptr;
}

// Returns the earliest match in enumeration order, or null when there is no token, the enumeration
// fails or nothing matches.
template <class Match>
PKCS11_KEY *first_key(PKCS11_TOKEN *token, Match matches)
{
    PKCS11_KEY *keys = nullptr;
    unsigned int nkeys = 0;
    if (token == nullptr || PKCS11_enumerate_keys(token, &keys, &nkeys) < 0)
        return nullptr;
    for (unsigned int i = 0; i < nkeys; ++i)
        if (matches(keys[i]))
            return &keys[i];
    return nullptr;
}

// 1 when read, 0 when not.
int read_key_number(PKCS11_KEY *key, CK_ATTRIBUTE_TYPE type, BIGNUM **bn)
{
    PKCS11_TOKEN *token = p11::record_token(key);
    // On success the caller owns the number in `*bn`, as PKCS11_get_key_size shows by wrapping it
    // in a BnPtr.
    return token != nullptr && pkcs11_getattr_bn(token, key->priv->object, type, bn) == 0;
}

} // namespace

extern "C" PKCS11_CERT *PKCS11_find_certificate(PKCS11_KEY *key)
{
    return zela::p11Entry<PKCS11_CERT *>([&]() -> PKCS11_CERT * {
        PKCS11_TOKEN *token = p11::record_token(key);
        PKCS11_CERT *certs = nullptr;
        unsigned int ncerts = 0;
        if (token == nullptr || PKCS11_enumerate_certs(token, &certs, &ncerts) < 0)
            return nullptr;
        for (unsigned int i = 0; i < ncerts; ++i)
            if (same_private_id(certs[i], *key))
                return &certs[i];
        return nullptr;
    });
}

extern "C" PKCS11_KEY *PKCS11_find_key(PKCS11_CERT *cert)
{
    return zela::p11Entry<PKCS11_KEY *>([&]() -> PKCS11_KEY * {
        // The kind is not tested, so a public or a private key may come back, whichever is listed
        // first; PKCS11_find_Privatekey narrows this to private keys.
        return first_key(p11::record_token(cert),
                         [cert](const PKCS11_KEY &key) { return same_private_id(key, *cert); });
    });
}

extern "C" PKCS11_KEY *PKCS11_find_Privatekey(PKCS11_CERT *cert)
{
    return zela::p11Entry<PKCS11_KEY *>([&]() -> PKCS11_KEY * {
        return first_key(p11::record_token(cert),
                         [cert](const PKCS11_KEY &key) { return key.isPrivate == 1 && same_private_id(key, *cert); });
    });
}

extern "C" PKCS11_KEY *PKCS11_find_key_by_label(PKCS11_TOKEN *token, const char *label, int isPrivate)
{
    return zela::p11Entry<PKCS11_KEY *>([&]() -> PKCS11_KEY * {
        return first_key(token, [label, isPrivate](const PKCS11_KEY &key) {
            // A null label on either side matches nothing, and it is ruled out before strcmp could
            // read it.
            return key.isPrivate == isPrivate && key.label != nullptr && label != nullptr &&
                   std::strcmp(key.label, label) == 0;
        });
    });
}

extern "C" PKCS11_KEY *PKCS11_find_key_by_id(PKCS11_TOKEN *token, const unsigned char *id, size_t len, int isPrivate)
{
    return zela::p11Entry<PKCS11_KEY *>([&]() -> PKCS11_KEY * {
        return first_key(token, [id, len, isPrivate](const PKCS11_KEY &key) {
            // This is a prefix match: a wanted 01 02 also finds a key whose identifier is 01 02
            // 03. The length test keeps memcmp inside the key's identifier.
            return key.isPrivate == isPrivate && key.id != nullptr && key.id_len >= len &&
                   std::memcmp(key.id, id, len) == 0;
        });
    });
}

extern "C" PKCS11_KEY *PKCS11_find_by_X509Cert(PKCS11_TOKEN *token, X509 *x509, int isPrivate)
{
    return zela::p11Entry<PKCS11_KEY *>([&]() -> PKCS11_KEY * {
        if (x509 == nullptr)
            return nullptr;
        const Bytes wanted = cert_modulus(x509);
        PKCS11_KEY *keys = nullptr;
        unsigned int nkeys = 0;
        // Testing `wanted` first spares the enumeration when the certificate has no RSA key.
        if (wanted.empty() || PKCS11_enumerate_keys(token, &keys, &nkeys) < 0)
            return nullptr;
        return key_with_modulus(keys, nkeys, wanted, isPrivate, false);
    });
}

extern "C" PKCS11_KEY *PKCS11_find_by_X509Cert_hicos(PKCS11_TOKEN *token, X509 *x509, int isPrivate, int usage)
{
    return zela::p11Entry<PKCS11_KEY *>([&]() -> PKCS11_KEY * {
        if (x509 == nullptr)
            return nullptr;
        const Bytes wanted = cert_modulus(x509);
        PKCS11_KEY *keys = nullptr;
        unsigned int nkeys = 0;
        if (wanted.empty() || PKCS11_enumerate_keys_hicos(token, &keys, &nkeys, usage) < 0)
            return nullptr;
        // Unlike PKCS11_find_by_X509Cert, this walk passes over keys that yield no modulus and
        // goes on to the next; `usage` affects only the enumeration.
        return key_with_modulus(keys, nkeys, wanted, isPrivate, true);
    });
}

extern "C" int PKCS11_findCert_by_X509Cert(PKCS11_TOKEN *, X509 *a, X509 *b)
{
    return zela::p11Entry<int>([&]() -> int {
        if (a == nullptr || b == nullptr)
            return -1;
        const Bytes modulusA = cert_modulus(a);
        // Returns 0 for equal moduli and -1 otherwise. The emptiness test matters because two
        // certificates without RSA keys would both give empty vectors and compare equal. Nothing
        // but the modulus is compared.
        return !modulusA.empty() && modulusA == cert_modulus(b) ? 0 : -1;
    });
}

extern "C" int PKCS11_get_key_type(PKCS11_KEY *key)
{
    return zela::p11Entry<int>([&]() -> int { return key->priv->ops->type; });
}

extern "C" int PKCS11_get_key_modulus(PKCS11_KEY *key, BIGNUM **bn)
{
    return zela::p11Entry<int>([&]() -> int { return read_key_number(key, CKA_MODULUS, bn) ? -1 : 0; });
}

extern "C" int PKCS11_get_key_exponent(PKCS11_KEY *key, BIGNUM **bn)
{
    return zela::p11Entry<int>([&]() -> int { return read_key_number(key, CKA_PUBLIC_EXPONENT, bn) ? -1 : 0; });
}

extern "C" int PKCS11_get_key_value(PKCS11_KEY *key, unsigned char **buf, size_t *len)
{
    return zela::p11Entry<int>([&]() -> int {
        constexpr size_t kRoom = 4096;
        *buf = static_cast<unsigned char *>(std::malloc(kRoom));
        PKCS11_TOKEN *token = p11::record_token(key);
        // The buffer is stored in `*buf` before these checks, so it can be allocated even when 0
        // is returned, while `*len` is written only on success. It comes from malloc and has to go
        // back through free.
        if (*buf == nullptr || token == nullptr)
            return 0;
        const CK_ATTRIBUTE_TYPE type = v_CardType == 2 ? CKA_VALUE : CKA_MODULUS;
        // Goes in as the room available and comes back as the length of the value.
        size_t size = kRoom;
        if (pkcs11_getattr_var(token, key->priv->object, type, *buf, &size) < 0)
            return 0;
        *len = size;
        return 1;
    });
}

// The size is in bytes, so a 2048-bit modulus gives 256, and 0 means it could not be read.
// modulus_bytes in p11_rsa.cpp keeps a positive result and asks again after 0.
extern "C" int PKCS11_get_key_size(PKCS11_KEY *key)
{
    return zela::p11Entry<int>([&]() -> int {
        BIGNUM *n = nullptr;
        if (!read_key_number(key, CKA_MODULUS, &n))
            return 0;
        p11::BnPtr owned(n);
        return BN_num_bytes(n);
    });
}
