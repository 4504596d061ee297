// Key handles made from nothing or from raw numbers: RSA and EC key pairs,
// public keys from a modulus and exponent or from a curve point, the public
// half of a private key, and an RSA private key assembled from its primes.
#include "toolkit/QZCryptASN1.h"
#include "toolkit/QZXCryptInternal.h"

#include "orvane/OpenSslPtr.h"
#include "orvane/Secret.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>

#include <cstring>
#include <new>
#include <utility>

namespace {

using PkeyPtr = orvane::OsslPtr<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = orvane::OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using BignumPtr = orvane::OsslPtr<BIGNUM, BN_clear_free>;
using BnCtxPtr = orvane::OsslPtr<BN_CTX, BN_CTX_free>;
using ParamBldPtr = orvane::OsslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamsPtr = orvane::OsslPtr<OSSL_PARAM, OSSL_PARAM_free>;
using GroupPtr = orvane::OsslPtr<EC_GROUP, EC_GROUP_free>;
using PointPtr = orvane::OsslPtr<EC_POINT, EC_POINT_free>;

// The three named curves: the size selector of GenerateKeyPair and the
// complete DER of the curve's identifier (tag, length, value).
struct Curve {
    // The curve size in bits, which for P-521 is 521 and not 512.
    int size;
    int nid;
    const char* name;
    // Points at one of the static arrays above, so a Curve owns nothing and pointers to table
    // entries stay valid for the whole run.
    const unsigned char* oid;
    std::size_t oidLength;
};

const unsigned char ec_curve_oid_p256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const unsigned char ec_curve_oid_p384[] = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};
const unsigned char ec_curve_oid_p521[] = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23};

// The exponent of the RSA pairs generated here. Public keys and keys assembled from primes take
// theirs from the caller.
constexpr unsigned long kPublicExponent = 65537;

// The one place that ties size, object number, name and identifier together. A new curve needs one
// row here, and both lookups then find it.
const Curve kCurves[] = {
    {256, NID_X9_62_prime256v1, "prime256v1", ec_curve_oid_p256, sizeof ec_curve_oid_p256},
    {384, NID_secp384r1, "secp384r1", ec_curve_oid_p384, sizeof ec_curve_oid_p384},
    {521, NID_secp521r1, "secp521r1", ec_curve_oid_p521, sizeof ec_curve_oid_p521},
};

// Null is an ordinary answer here: generateKeyPair takes it to mean that the size is an RSA
// modulus length.
const Curve* curveBySize(int size)
{
    for (const Curve& curve : kCurves) {
        if (curve.size == size)
            return &curve;
    }
    return nullptr;
}

// Matches the complete encoding, so an identifier passed without its tag and length bytes is not
// found.
const Curve* curveByIdentifier(const unsigned char* oid, uint32_t length)
{
    for (const Curve& curve : kCurves) {
        // The length is compared first, which keeps memcmp within both buffers. P-384 and P-521
        // identifiers are equally long, so only the byte comparison tells them apart.
        if (curve.oidLength == length && std::memcmp(curve.oid, oid, length) == 0)
            return &curve;
    }
    return nullptr;
}

// Puts the key into a new handle whose kind alone selects both method tables; RSA and EC keys of
// one kind get the same ones. The key passes to the handle only on success. Otherwise it stays
// with the caller's smart pointer, which frees it on return.
uint32_t wrapKey(PkeyPtr& key, int kind, CryptHandle** out)
{
    const bool isPrivate = kind == QZX_KIND_PRIVATE_KEY;
    const QZASN1Method* table = isPrivate ? qzxCryptASN1PrivateKeyMethod() : qzxCryptASN1PublicKeyMethod();
    const QZKeyMethod* operations = isPrivate ? qzxCryptRSAPriMethod() : qzxCryptRSAPubMethod();
    // The handle keeps the operations table in its untyped extra field, hence the const_cast.
    const uint32_t result = qzxCryptCreateHandle(out, kind, key.get(), table, const_cast<QZKeyMethod*>(operations));
    if (result == QZX_OK)
        key.release();
    return result;
}

// A library key of the type from the parameters the builder holds.
uint32_t keyFromParameters(const char* type, OSSL_PARAM_BLD* builder, int selection, PkeyPtr& key)
{
    // This call copies the pushed values into the parameter array. Big numbers and octet strings
    // are only referenced by the builder until then, so every caller keeps its numbers alive
    // across keyFromParameters.
    ParamsPtr params(OSSL_PARAM_BLD_to_param(builder));
    PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    if (!params || !context)
        return QZX_NO_MEMORY;
    EVP_PKEY* made = nullptr;
    if (EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &made, selection, params.get()) != 1) {
        // The failure is reported by the return code alone; entries left in OpenSSL's per-thread
        // error queue could be mistaken for the result of a later call.
        ERR_clear_error();
        return QZX_KEY_CREATION_FAILED;
    }
    key.reset(made);
    return QZX_OK;
}

// An EC public key on the named curve from the point's octets in the
// standard form; the key names its curve in its encodings.
uint32_t ecPublicKey(const char* curve, const unsigned char* octets, std::size_t length, PkeyPtr& key)
{
    // A length of 0 for the two strings makes the builder measure them itself. The octets carry
    // their real length, since they may contain zero bytes.
    ParamBldPtr builder(OSSL_PARAM_BLD_new());
    if (!builder || OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve, 0) != 1 ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_EC_ENCODING, OSSL_PKEY_EC_ENCODING_GROUP, 0) !=
            1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, octets, length) != 1)
        return QZX_NO_MEMORY;
    return keyFromParameters("EC", builder.get(), EVP_PKEY_PUBLIC_KEY, key);
}

// Decodes a point in the standard octet form (uncompressed or compressed)
// and gives it back uncompressed; empty when it is no point of the curve.
orvane::SecretBytes decodePoint(const EC_GROUP* group, const unsigned char* bytes, std::size_t length)
{
    // An allocation failure throws instead of returning empty, because empty means "not a point"
    // and would send createEcPublicKey on to its second attempt.
    PointPtr point(EC_POINT_new(group));
    if (!point)
        throw std::bad_alloc();
    // Decoding also checks that the point lies on the curve, and works out y when only the
    // compressed form is given.
    if (EC_POINT_oct2point(group, point.get(), bytes, length, nullptr) != 1) {
        ERR_clear_error();
        return {};
    }
    // The first call, without a buffer, returns the size needed and the second fills it. For P-256
    // that is 1 + 32 + 32 = 65 bytes, even when the input was the 33-byte compressed form.
    orvane::SecretBytes uncompressed(
        EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr));
    if (uncompressed.empty() || EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED,
                                                   uncompressed.data(), uncompressed.size(), nullptr) == 0) {
        ERR_clear_error();
        return {};
    }
    return uncompressed;
}

// Takes the point bare or wrapped and the curve as its full DER identifier. The decoded point is
// handed on uncompressed, so ecPublicKey sees one form whatever the caller sent.
uint32_t createEcPublicKey(const unsigned char* point, uint32_t pointLength, const unsigned char* curveOid,
                           uint32_t curveOidLength, CryptHandle** out)
{
    if (out == nullptr || point == nullptr || curveOid == nullptr)
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    const Curve* curve = curveByIdentifier(curveOid, curveOidLength);
    if (curve == nullptr)
        return QZX_BAD_ARGUMENT;
    GroupPtr group(EC_GROUP_new_by_curve_name(curve->nid));
    if (!group)
        return QZX_NO_MEMORY;
    // The bare point, else the point behind a two-byte OCTET STRING header.
    orvane::SecretBytes uncompressed = decodePoint(group.get(), point, pointLength);
    // A wrapped P-256 point is 67 bytes: 2 of header and 65 of point. The first attempt fails on
    // it because the length does not suit the curve, and the second starts at byte 2. The length
    // test keeps the subtraction from wrapping round below zero.
    if (uncompressed.empty() && pointLength >= 2)
        uncompressed = decodePoint(group.get(), point + 2, pointLength - 2);
    if (uncompressed.empty()) {
        QZX_TRACE("SSL_F_SSL3_GET_CLIENT_KEY_EXCHANGE, ERR_R_EC_LIB");
        qzlog(QZLOG_DEBUG, "%s", "");
        qzlog_dump(QZLOG_DEBUG, "ecpoint", point, pointLength);
        return QZX_BAD_ARGUMENT;
    }
    PkeyPtr key;
    if (const uint32_t result = ecPublicKey(curve->name, uncompressed.data(), uncompressed.size(), key))
        return result;
    return wrapKey(key, QZX_KIND_PUBLIC_KEY, out);
}

// One size argument selects both algorithm and strength: 256, 384 and 521 give an EC pair on the
// matching curve, and any other value is taken as RSA modulus bits. So 2048 makes an RSA key, and
// 512 is an RSA request too, not a curve.
uint32_t generateKeyPair(int size, CryptHandle** out)
{
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    const Curve* curve = curveBySize(size);
    PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, curve != nullptr ? "EC" : "RSA", nullptr));
    if (!context)
        return QZX_NO_MEMORY;
    // Each later step runs only while this is still true, so one test before the generation covers
    // every failed setting.
    bool ready = EVP_PKEY_keygen_init(context.get()) == 1;
    if (curve != nullptr) {
        // The named-curve encoding makes the key's encodings carry the curve's identifier instead
        // of its explicit parameters.
        ready = ready && EVP_PKEY_CTX_set_group_name(context.get(), curve->name) == 1 &&
                EVP_PKEY_CTX_set_ec_param_enc(context.get(), OPENSSL_EC_NAMED_CURVE) == 1;
    } else {
        // The set1 call below copies the number, so the exponent may be freed at the end of this
        // block, before the key is generated.
        BignumPtr exponent(BN_new());
        ready = ready && exponent && BN_set_word(exponent.get(), kPublicExponent) == 1 &&
                EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), size) == 1 &&
                EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) == 1;
    }
    EVP_PKEY* made = nullptr;
    if (!ready || EVP_PKEY_keygen(context.get(), &made) != 1) {
        ERR_clear_error();
        return QZX_KEY_CREATION_FAILED;
    }
    // Owned from here on, so the pair is freed if wrapKey cannot make the handle.
    PkeyPtr key(made);
    return wrapKey(key, QZX_KIND_PRIVATE_KEY, out);
}

// Reads the bytes as an unsigned big-endian number, so leading zero bytes do not change it.
// Failure throws, and qzxGuarded in the exported function turns that into a return code.
BignumPtr bignumOf(const unsigned char* bytes, uint32_t length)
{
    BignumPtr number(BN_bin2bn(bytes, static_cast<int>(length), nullptr));
    if (!number)
        throw std::bad_alloc();
    return number;
}

// An RSA public key of the modulus and exponent.
uint32_t rsaPublicKey(const BIGNUM* n, const BIGNUM* e, PkeyPtr& key)
{
    // Both numbers are borrowed and must live until this function returns; the finished key has
    // its own copies.
    ParamBldPtr builder(OSSL_PARAM_BLD_new());
    if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e) != 1)
        return QZX_NO_MEMORY;
    return keyFromParameters("RSA", builder.get(), EVP_PKEY_PUBLIC_KEY, key);
}

uint32_t createRsaPublicKey(const unsigned char* modulus, uint32_t modulusLength, const unsigned char* exponent,
                            uint32_t exponentLength, CryptHandle** out)
{
    if (out == nullptr || modulus == nullptr || exponent == nullptr)
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    PkeyPtr key;
    // The two temporary numbers live until this whole initialiser has been evaluated, which is
    // long enough for the key to be built from them.
    if (const uint32_t result =
            rsaPublicKey(bignumOf(modulus, modulusLength).get(), bignumOf(exponent, exponentLength).get(), key))
        return result;
    return wrapKey(key, QZX_KIND_PUBLIC_KEY, out);
}

// The public numbers of an RSA key or the curve and point of an EC key, in
// a new key that holds nothing else.
uint32_t publicHalf(EVP_PKEY* key, PkeyPtr& half)
{
    // The type decides which numbers are read; whatever is not EC is treated as RSA.
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
        char group[64] = "";
        // Large enough for the longest point of the curves above: uncompressed P-521 takes 1 + 66
        // + 66 = 133 bytes.
        unsigned char point[256];
        std::size_t pointLength = 0;
        if (EVP_PKEY_get_group_name(key, group, sizeof group, nullptr) != 1 ||
            EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &pointLength) != 1) {
            ERR_clear_error();
            return QZX_KEY_CREATION_FAILED;
        }
        return ecPublicKey(group, point, pointLength, half);
    }
    BIGNUM* rawN = nullptr;
    BIGNUM* rawE = nullptr;
    // Both pointers start as null, which tells OpenSSL to allocate the numbers. If the second read
    // fails, the first number already exists.
    const bool copied = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &rawN) == 1 &&
                        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &rawE) == 1;
    // Ownership is taken before the test of copied, so a modulus read before a failed exponent is
    // still freed.
    const BignumPtr n(rawN);
    const BignumPtr e(rawE);
    if (!copied) {
        ERR_clear_error();
        return QZX_NO_MEMORY;
    }
    return rsaPublicKey(n.get(), e.get(), half);
}

// The new handle holds a separate key, so either handle can be freed without touching the other.
// The private handle is only read.
uint32_t getPublicKey(CryptHandle* hPriKey, CryptHandle** out)
{
    QZX_REQUIRE_HANDLE(hPriKey, QZX_KIND_PRIVATE_KEY, "hPriKey");
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    PkeyPtr half;
    if (const uint32_t result = publicHalf(static_cast<EVP_PKEY*>(hPriKey->object), half))
        return result;
    return wrapKey(half, QZX_KIND_PUBLIC_KEY, out);
}

// The secret numbers of an RSA key assembled from p, q and e.
struct RsaNumbers {
    // All of these are freed with BN_clear_free, which wipes the value first, on success and on
    // every early return.
    BignumPtr n, e, d, p, q, dmp1, dmq1, iqmp;
};

// Takes the number from OpenSSL's secure heap when the process has set one up, else from ordinary
// memory.
BignumPtr secretBignum()
{
    BignumPtr number(BN_secure_new());
    if (!number)
        throw std::bad_alloc();
    return number;
}

// n = pq, d = e^-1 mod (p-1)(q-1) and the CRT values, with p >= q. False
// when the numbers admit no key (e has no inverse, q has none mod p, or a
// prime is below 2).
bool computeRsaNumbers(RsaNumbers& k)
{
    // The coefficient is q's inverse mod p, so the larger prime must be p. Swapping the owners
    // lets callers pass the primes in either order.
    if (BN_cmp(k.p.get(), k.q.get()) < 0)
        std::swap(k.p, k.q);
    // Also turns away 0 and 1, which would make phi zero or leave no usable modulus. After the
    // swap q is the smaller, so this one test covers both.
    if (BN_cmp(k.q.get(), BN_value_one()) <= 0)
        return false;
    BnCtxPtr context(BN_CTX_secure_new());
    if (!context)
        throw std::bad_alloc();
    BignumPtr p1 = secretBignum();
    BignumPtr q1 = secretBignum();
    BignumPtr phi = secretBignum();
    k.n = secretBignum();
    k.d = secretBignum();
    k.dmp1 = secretBignum();
    k.dmq1 = secretBignum();
    k.iqmp = secretBignum();
    // With this flag on its inputs, BN_mod_inverse takes OpenSSL's constant-time path for the
    // inverse of q mod p.
    BN_set_flags(k.p.get(), BN_FLG_CONSTTIME);
    BN_set_flags(k.q.get(), BN_FLG_CONSTTIME);
    // The order matters, since each step uses earlier results. With p = 11, q = 5, e = 3: n = 55,
    // phi = 10 * 4 = 40, d = 27 (3 * 27 = 81 = 2 * 40 + 1), dmp1 = 27 mod 10 = 7, dmq1 = 27 mod 4
    // = 3 and iqmp = 9 (5 * 9 = 45 = 4 * 11 + 1). Equal primes fail at the last step, as q is then
    // 0 mod p.
    return BN_mul(k.n.get(), k.p.get(), k.q.get(), context.get()) == 1 &&
           BN_sub(p1.get(), k.p.get(), BN_value_one()) == 1 && BN_sub(q1.get(), k.q.get(), BN_value_one()) == 1 &&
           BN_mul(phi.get(), p1.get(), q1.get(), context.get()) == 1 &&
           BN_mod_inverse(k.d.get(), k.e.get(), phi.get(), context.get()) != nullptr &&
           BN_mod(k.dmp1.get(), k.d.get(), p1.get(), context.get()) == 1 &&
           BN_mod(k.dmq1.get(), k.d.get(), q1.get(), context.get()) == 1 &&
           BN_mod_inverse(k.iqmp.get(), k.q.get(), k.p.get(), context.get()) != nullptr;
}

// Derives everything else from p, q and e, and writes the caller's pointer only on success. The
// result is a bare key without a handle, which secUserToPfx uses directly.
uint32_t createRsaPrivateKey(const unsigned char* p, uint32_t pLength, const unsigned char* q, uint32_t qLength,
                             const unsigned char* e, uint32_t eLength, EVP_PKEY** out)
{
    if (p == nullptr || q == nullptr || e == nullptr || out == nullptr)
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    RsaNumbers k;
    k.p = secretBignum();
    k.q = secretBignum();
    k.e = secretBignum();
    // The bytes go into numbers allocated beforehand, so that the primes are placed in secure
    // memory from the start. The computation runs last, once all three are loaded.
    if (BN_bin2bn(p, static_cast<int>(pLength), k.p.get()) == nullptr ||
        BN_bin2bn(q, static_cast<int>(qLength), k.q.get()) == nullptr ||
        BN_bin2bn(e, static_cast<int>(eLength), k.e.get()) == nullptr || !computeRsaNumbers(k)) {
        ERR_clear_error();
        return QZX_KEY_CREATION_FAILED;
    }
    ParamBldPtr builder(OSSL_PARAM_BLD_new());
    // The array holds plain pointers into k, which must outlive the builder's use of them.
    // computeRsaNumbers may have swapped the primes, and the exponents here follow the swapped
    // order: EXPONENT1 belongs to FACTOR1.
    const std::pair<const char*, const BIGNUM*> numbers[] = {
        {OSSL_PKEY_PARAM_RSA_N, k.n.get()},
        {OSSL_PKEY_PARAM_RSA_E, k.e.get()},
        {OSSL_PKEY_PARAM_RSA_D, k.d.get()},
        {OSSL_PKEY_PARAM_RSA_FACTOR1, k.p.get()},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, k.q.get()},
        {OSSL_PKEY_PARAM_RSA_EXPONENT1, k.dmp1.get()},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, k.dmq1.get()},
        {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, k.iqmp.get()},
    };
    if (!builder)
        return QZX_NO_MEMORY;
    for (const auto& [name, value] : numbers) {
        if (OSSL_PARAM_BLD_push_BN(builder.get(), name, value) != 1)
            return QZX_NO_MEMORY;
    }
    PkeyPtr key;
    if (const uint32_t result = keyFromParameters("RSA", builder.get(), EVP_PKEY_KEYPAIR, key))
        return result;
    *out = key.release();
    return QZX_OK;
}

} // namespace

uint32_t QZXCrypt_GenerateKeyPair(int size, int, CryptHandle** out)
{
    return qzxGuarded([&] { return generateKeyPair(size, out); });
}

uint32_t QZXCrypt_CreateECPublicKey(const unsigned char* point, uint32_t pointLength, const unsigned char* curve,
                                    uint32_t curveLength, int, CryptHandle** out)
{
    // The std::bad_alloc thrown by the helpers above ends at this boundary and becomes 5002.
    return qzxGuarded([&] { return createEcPublicKey(point, pointLength, curve, curveLength, out); });
}

uint32_t QZXCrypt_CreateRSAPublicKey(const unsigned char* modulus, uint32_t modulusLength,
                                     const unsigned char* exponent, uint32_t exponentLength, int, CryptHandle** out)
{
    return qzxGuarded([&] { return createRsaPublicKey(modulus, modulusLength, exponent, exponentLength, out); });
}

uint32_t QZXCrypt_GetPublicKey(CryptHandle* hPriKey, CryptHandle** out)
{
    return qzxGuarded([&] { return getPublicKey(hPriKey, out); });
}

uint32_t QZXCrypt_PublicKeyGetModulus(CryptHandle* hKey, CryptBlob* out)
{
    return qzxGuarded([&] { return QZXCrypt_KeyModulus(hKey, out); });
}

uint32_t qzxCrypt_CreateRSAPrivateKey(const unsigned char* p, uint32_t pLength, const unsigned char* q,
                                      uint32_t qLength, const unsigned char* e, uint32_t eLength, int, EVP_PKEY** out)
{
    return qzxGuarded([&] { return createRsaPrivateKey(p, pLength, q, qLength, e, eLength, out); });
}

// The handle form of the function above: it builds the bare key there and then wraps it as a
// private key.
uint32_t QZXCrypt_CreateRSAPrivateKey(const unsigned char* p, uint32_t pLength, const unsigned char* q,
                                      uint32_t qLength, const unsigned char* e, uint32_t eLength, int flags,
                                      CryptHandle** out)
{
    return qzxGuarded([&]() -> uint32_t {
        if (out == nullptr || p == nullptr || q == nullptr || e == nullptr)
            return QZX_BAD_ARGUMENT;
        EVP_PKEY* made = nullptr;
        if (const uint32_t result = qzxCrypt_CreateRSAPrivateKey(p, pLength, q, qLength, e, eLength, flags, &made))
            return result;
        // Takes the raw key over at once, so it is freed if the handle cannot be created.
        PkeyPtr key(made);
        return wrapKey(key, QZX_KIND_PRIVATE_KEY, out);
    });
}
