// Key operations: the four primitives, bare signatures and key attributes,
// behind the two key operations tables.
#include "toolkit/QZXCryptInternal.h"

#include "orvane/OpenSslPtr.h"
#include "orvane/Secret.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

using PkeyCtxPtr = orvane::OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using BignumPtr = orvane::OsslPtr<BIGNUM, BN_clear_free>;
using X509SigPtr = orvane::OsslPtr<X509_SIG, X509_SIG_free>;

// Bits 4 to 7 of the flags select the padding. Some tests look at a single bit and others compare
// the whole kNibble field, so a value with several of these bits set depends on which test is made
// first.
constexpr uint32_t kNoPadding = 0x10;
constexpr uint32_t kOaepBit = 0x40;
constexpr uint32_t kNibble = 0xF0;
constexpr uint32_t kBlockNibble = 0x80;

// Borrows the key without taking a reference. The cast is unchecked, so callers must first make
// sure that the handle holds a key.
EVP_PKEY* keyOf(const CryptHandle* handle)
{
    return static_cast<EVP_PKEY*>(handle->object);
}

// Compares the base id, which resolves aliases of the RSA type. An RSA-PSS key has a base id of
// its own and is not RSA here.
bool isRsa(EVP_PKEY* key)
{
    return EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
}
bool isEc(EVP_PKEY* key)
{
    return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC;
}

// The signing and verifying functions go through this table instead of naming a primitive, so
// extra must hold a QZKeyMethod or null on a key handle.
const QZKeyMethod* keyMethodOf(const CryptHandle* handle)
{
    return static_cast<const QZKeyMethod*>(handle->extra);
}

// Runs one key operation into a work block of the key's size and hands the
// result over by the two-call protocol: an empty blob takes the work block.
using Operation = std::function<uint32_t(EVP_PKEY* key, unsigned char* work, std::size_t& length)>;

// The operation runs before the caller's buffer is measured, so a buffer that is too small costs a
// whole key operation and the retry runs it again. For a padded encryption the retry also yields
// different bytes, since the padding is random.
uint32_t deliverOperation(CryptHandle* hKey, CryptBlob* out, const Operation& operation)
{
    EVP_PKEY* key = keyOf(hKey);
    // For RSA this is the modulus length, 256 bytes for 2048 bits; for EC it is the longest DER
    // signature. Either way it bounds the output of the operations run here.
    const int keySize = EVP_PKEY_get_size(key);
    if (keySize <= 0)
        return QZX_BAD_KEY;
    QzxMemPtr<unsigned char> work(static_cast<unsigned char*>(QZCryptMemAlloc(static_cast<std::size_t>(keySize))));
    if (!work)
        return QZX_NO_MEMORY;
    // Goes in as the room in work and comes back as the number of bytes written, as the EVP calls
    // expect.
    std::size_t length = static_cast<std::size_t>(keySize);
    const uint32_t result = operation(key, work.get(), length);
    if (result == QZX_OK) {
        if (out->data == nullptr) {
            // The caller owns the block from here on. release() leaves work null, so the wipe at
            // the end does not erase the result.
            out->data = work.release();
            out->length = length;
        } else if (out->length < length) {
            // Reports the length needed; the caller's buffer is left untouched.
            out->length = length;
            orvane::wipe(work.get(), static_cast<std::size_t>(keySize));
            return QZX_BUFFER_TOO_SMALL;
        } else {
            std::memcpy(out->data, work.get(), length);
            out->length = length;
        }
    }
    // Runs after a failed operation too, so whatever it had already written to work is erased.
    if (work)
        orvane::wipe(work.get(), static_cast<std::size_t>(keySize));
    return result;
}

// The checks every primitive starts with.
#define QZX_START_KEY_OPERATION(kind, out)                                 \
    do {                                                                   \
        if (const uint32_t checked = QZX_CHECK_HANDLE(hKey, kind, "hKey")) \
            return checked;                                                \
        if ((out) == nullptr)                                              \
            return QZX_BAD_ARGUMENT;                                       \
    } while (0)

// A fresh context for each operation keeps the padding chosen for one call from reaching the next.
// It is null on failure, which callers test before use.
PkeyCtxPtr contextFor(EVP_PKEY* key)
{
    return PkeyCtxPtr(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
}

bool setPadding(EVP_PKEY_CTX* context, int padding)
{
    // OpenSSL answers an unsupported setting with a negative number, so a plain truth test would
    // take that for success.
    return EVP_PKEY_CTX_set_rsa_padding(context, padding) > 0;
}

// The DER DigestInfo of a digest; empty when the digest has no identifier.
std::vector<unsigned char> digestInfo(const EVP_MD* md, const unsigned char* digest, std::size_t length)
{
    // A digest such as MD5-SHA1 is known to OpenSSL but has no object identifier, so no DigestInfo
    // can name it.
    ASN1_OBJECT* oid = OBJ_nid2obj(EVP_MD_get_type(md));
    if (oid == nullptr || OBJ_length(oid) == 0)
        return {};
    X509SigPtr info(X509_SIG_new());
    if (!info)
        return {};
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* value = nullptr;
    X509_SIG_getm(info.get(), &algorithm, &value);
    // The algorithm carries an explicit NULL parameter. Verification compares these bytes exactly,
    // so leaving it out would change what counts as a match.
    if (X509_ALGOR_set0(algorithm, OBJ_dup(oid), V_ASN1_NULL, nullptr) != 1 ||
        ASN1_OCTET_STRING_set(value, digest, static_cast<int>(length)) != 1)
        return {};
    // The first call only measures. For SHA-256 the size is 51: 19 bytes of header and the 32-byte
    // digest.
    const int size = i2d_X509_SIG(info.get(), nullptr);
    if (size <= 0)
        return {};
    std::vector<unsigned char> der(static_cast<std::size_t>(size));
    // i2d moves the pointer it is given past the output, so it gets a copy of the start address.
    unsigned char* cursor = der.data();
    i2d_X509_SIG(info.get(), &cursor);
    return der;
}

// The digest a bare signature covers: the data hashed here (0x10000) or the
// data itself, which must then have the digest's length.
uint32_t takeDigest(const EVP_MD* md, const unsigned char* data, uint32_t length, uint32_t flags,
                    orvane::SecretBytes& digest, const char* operation)
{
    if (flags & QZX_HASH_DATA) {
        CryptHandle* hash = nullptr;
        if (const uint32_t result = QZXCrypt_HashInit(&hash, flags))
            return result;
        if (const uint32_t result = QZXCrypt_HashUpdate(hash, data, length, 0)) {
            QZXCryptFreeHandle(hash);
            return result;
        }
        // The blob points into digest's own storage, so digest must keep its size until HashFinal
        // is done. 128 bytes exceed the 64 of SHA-512; the resize below cuts them to the reported
        // length.
        digest.assign(128, 0);
        CryptBlob blob{digest.size(), digest.data()};
        if (const uint32_t result = QZXCrypt_HashFinal(hash, 0, &blob)) {
            QZXCryptFreeHandle(hash);
            return result;
        }
        digest.resize(blob.length);
        return QZX_OK;
    }
    const int expected = EVP_MD_get_size(md);
    // A digest of the wrong length is refused here, before the key is used: SHA-256 takes exactly
    // 32 bytes.
    if (data == nullptr || length != static_cast<uint32_t>(expected)) {
        qzlog(QZLOG_DEBUG, "%s %d %s Invalid md length %d %d", QZX_UNIT, __LINE__, operation, static_cast<int>(length),
              expected);
        return QZX_BAD_ARGUMENT;
    }
    digest.assign(data, data + length);
    return QZX_OK;
}

// The bytes a bare signature covers: the digest itself for an EC key or
// with 0x20000, else the digest's DER DigestInfo, which must fit the key.
uint32_t signedBytes(CryptHandle* hKey, const unsigned char* data, uint32_t length, uint32_t flags,
                     orvane::SecretBytes& covered, const char* operation)
{
    // Signing and verifying both build their bytes here, so any change to the encoding reaches
    // both sides at once.
    const EVP_MD* md = qzxDigest(flags);
    if (md == nullptr)
        return QZX_NO_ALGORITHM;
    if (const uint32_t result = takeDigest(md, data, length, flags, covered, operation))
        return result;
    // ECDSA signs the digest value itself, so the DigestInfo wrapping below is for RSA only.
    if ((flags & QZX_BARE_DIGEST) || isEc(keyOf(hKey)))
        return QZX_OK;
    const std::vector<unsigned char> info = digestInfo(md, covered.data(), covered.size());
    if (info.empty())
        return QZX_GENERAL;
    if (info.size() > static_cast<std::size_t>(QZXCrypt_KeySize(hKey)) + 1)
        return QZX_BAD_ARGUMENT;
    covered.assign(info.begin(), info.end());
    return QZX_OK;
}

// Serves the public and the private RSA numbers alike. Asking a public key for a private number
// fails in OpenSSL and gives QZX_BAD_KEY, the same code as for a key that is not RSA.
uint32_t rsaNumber(CryptHandle* hKey, CryptBlob* out, const char* parameter)
{
    if (hKey == nullptr || hKey->object == nullptr || out == nullptr)
        return QZX_BAD_ARGUMENT;
    EVP_PKEY* key = keyOf(hKey);
    // Starting from null makes OpenSSL allocate the number, which this function then owns and
    // clears on release.
    BIGNUM* raw = nullptr;
    if (!isRsa(key) || EVP_PKEY_get_bn_param(key, parameter, &raw) != 1) {
        ERR_clear_error();
        return QZX_BAD_KEY;
    }
    BignumPtr number(raw);
    // The bytes are big-endian without leading zeros: exponent 65537 gives 01 00 01. A prime or
    // CRT value can therefore be shorter than half the modulus.
    const int size = BN_num_bytes(number.get());
    orvane::SecretBytes bytes(static_cast<std::size_t>(size));
    BN_bn2bin(number.get(), bytes.data());
    return qzxDeliver(out, bytes.data(), bytes.size(), TooSmall::LeaveBlob, 0);
}

// The EC key's public point in uncompressed form (0x04, X, Y), whatever
// form the key keeps it in; 0 when the key is not EC.
std::size_t uncompressedPoint(EVP_PKEY* key, unsigned char* out, std::size_t size)
{
    char curve[64] = "";
    unsigned char encoded[256];
    std::size_t encodedLength = 0;
    // The key may hold its point compressed, 33 bytes for P-256, so the stored bytes are only raw
    // material for the conversion below.
    if (!isEc(key) || EVP_PKEY_get_group_name(key, curve, sizeof curve, nullptr) != 1 ||
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded, &encodedLength) != 1) {
        ERR_clear_error();
        return 0;
    }
    orvane::OsslPtr<EC_GROUP, EC_GROUP_free> group(EC_GROUP_new_by_curve_name(OBJ_txt2nid(curve)));
    orvane::OsslPtr<EC_POINT, EC_POINT_free> point(group ? EC_POINT_new(group.get()) : nullptr);
    std::size_t length = 0;
    // Decoding onto the curve recovers Y, and encoding again gives 65 bytes for P-256. An unknown
    // curve leaves group and point null, and the length stays 0.
    if (point && EC_POINT_oct2point(group.get(), point.get(), encoded, encodedLength, nullptr) == 1)
        length = EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, out, size, nullptr);
    ERR_clear_error();
    return length;
}

// The entries are positional and must follow the field order of QZKeyMethod. In spite of the name,
// the encrypt and sign entries serve EC keys as well; the private table has no verify entry.
const QZKeyMethod qzRsaPriMethod = {
    QZXCrypt_PrivateEncrypt, QZXCrypt_PrivateDecrypt, QZXCrypt_PureSign,    nullptr,           QZXCrypt_KeySize,
    QZXCrypt_KeyType,        QZXCrypt_KeyModulus,     QZXCrypt_KeyExponent, QZXCrypt_KeyFlags,
};

// PureVerify reaches PublicDecrypt through the decrypt entry of this table, for RSA and EC keys
// alike. There is no sign entry, so that slot must stay null.
const QZKeyMethod qzRsaPubMethod = {
    QZXCrypt_PublicEncrypt, QZXCrypt_PublicDecrypt, nullptr,
    QZXCrypt_PureVerify,    QZXCrypt_KeySize,       QZXCrypt_KeyType,
    QZXCrypt_KeyModulus,    QZXCrypt_KeyExponent,   QZXCrypt_KeyFlags,
};

} // namespace

const QZKeyMethod* qzxCryptRSAPriMethod()
{
    return &qzRsaPriMethod;
}
const QZKeyMethod* qzxCryptRSAPubMethod()
{
    return &qzRsaPubMethod;
}

// The index is taken once, at the first call, and C++ makes that initialisation run once even with
// several threads. Code that stores an OAEP digest on a key must use this slot. No free callback
// is registered, so the key does not own the stored pointer.
int qzxKeyDigestSlot()
{
    static const int slot = EVP_PKEY_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

// OpenSSL 3 makes the Montgomery contexts itself and keeps them on the key
// under its own lock; nothing is left to prepare here.
uint32_t qzxCacheCTX(EVP_PKEY*, int)
{
    return QZX_OK;
}

uint32_t QZXCrypt_PublicEncrypt(CryptHandle* hKey, const unsigned char* in, uint32_t length, uint32_t flags,
                                CryptBlob* out)
{
    QZX_START_KEY_OPERATION(QZX_KIND_PUBLIC_KEY, out);
    if (!isRsa(keyOf(hKey)))
        return QZX_BAD_KEY;
    if (const uint32_t cached = qzxCacheCTX(keyOf(hKey), 0))
        return cached;
    // The no-padding bit wins over the OAEP bit, so 0x50 encrypts unpadded. Without padding
    // OpenSSL wants an input of exactly the modulus length.
    const int padding = (flags & kNoPadding) ? RSA_NO_PADDING
                        : (flags & kOaepBit) ? RSA_PKCS1_OAEP_PADDING
                                             : RSA_PKCS1_PADDING;
    return deliverOperation(hKey, out, [&](EVP_PKEY* key, unsigned char* work, std::size_t& outLength) {
        PkeyCtxPtr context = contextFor(key);
        if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 || !setPadding(context.get(), padding) ||
            EVP_PKEY_encrypt(context.get(), work, &outLength, in, length) != 1) {
            ERR_clear_error();
            return static_cast<uint32_t>(QZX_ENCRYPT_FAILED);
        }
        return static_cast<uint32_t>(QZX_OK);
    });
}

uint32_t QZXCrypt_PrivateDecrypt(CryptHandle* hKey, const unsigned char* in, uint32_t length, uint32_t flags,
                                 CryptBlob* out)
{
    QZX_START_KEY_OPERATION(QZX_KIND_PRIVATE_KEY, out);
    if (!isRsa(keyOf(hKey)))
        return QZX_BAD_KEY;
    if (const uint32_t cached = qzxCacheCTX(keyOf(hKey), 1))
        return cached;
    // Only a nibble of exactly 0x40 means OAEP here. 0x50 has the no-padding bit set and is
    // decrypted unpadded.
    const bool oaep = (flags & kNibble) == kOaepBit;
    const int padding = oaep ? RSA_PKCS1_OAEP_PADDING : (flags & kNoPadding) ? RSA_NO_PADDING : RSA_PKCS1_PADDING;
    return deliverOperation(hKey, out, [&](EVP_PKEY* key, unsigned char* work, std::size_t& outLength) {
        PkeyCtxPtr context = contextFor(key);
        bool ok = context && EVP_PKEY_decrypt_init(context.get()) == 1 && setPadding(context.get(), padding);
        if (ok && oaep) {
            // The OAEP digest stored on the key, for both hash and mask; SHA-1
            // when none is.
            const auto* md = static_cast<const EVP_MD*>(EVP_PKEY_get_ex_data(key, qzxKeyDigestSlot()));
            if (md == nullptr)
                md = EVP_sha1();
            ok = EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), md) > 0 &&
                 EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), md) > 0;
        }
        // A failed setup and a failed decryption end in the same code, and the OpenSSL queue is
        // emptied so that no stale error is met later.
        if (!ok || EVP_PKEY_decrypt(context.get(), work, &outLength, in, length) != 1) {
            ERR_clear_error();
            return static_cast<uint32_t>(QZX_DECRYPT_FAILED);
        }
        return static_cast<uint32_t>(QZX_OK);
    });
}

// Signs the input as it stands, with no digest set on the context. RSA pads and transforms it; for
// EC the input is taken as the digest and the output is a DER ECDSA signature.
uint32_t QZXCrypt_PrivateEncrypt(CryptHandle* hKey, const unsigned char* in, uint32_t length, uint32_t flags,
                                 CryptBlob* out)
{
    QZX_START_KEY_OPERATION(QZX_KIND_PRIVATE_KEY, out);
    EVP_PKEY* key = keyOf(hKey);
    if (!isRsa(key) && !isEc(key))
        return QZX_BAD_KEY;
    if (const uint32_t cached = qzxCacheCTX(key, 1))
        return cached;
    std::size_t inLength = length;
    int padding = RSA_PKCS1_PADDING;
    if (isRsa(key) && (flags & kNibble) == kBlockNibble) {
        // One whole key-size block; a shorter input is not read past its end.
        inLength = static_cast<std::size_t>(EVP_PKEY_get_size(key));
        if (length < inLength)
            return QZX_BAD_ARGUMENT;
        padding = RSA_NO_PADDING;
    } else if (flags & kNoPadding) {
        padding = RSA_NO_PADDING;
    }
    return deliverOperation(hKey, out, [&](EVP_PKEY* pkey, unsigned char* work, std::size_t& outLength) {
        PkeyCtxPtr context = contextFor(pkey);
        // Padding is an RSA setting, so it is skipped for EC keys, where the call would fail.
        bool ok = context && EVP_PKEY_sign_init(context.get()) == 1;
        if (ok && isRsa(pkey))
            ok = setPadding(context.get(), padding);
        if (!ok || EVP_PKEY_sign(context.get(), work, &outLength, in, inLength) != 1) {
            // The reason must be fetched before the queue is cleared, or the trace would report 0.
            const unsigned long error = ERR_peek_last_error();
            ERR_clear_error();
            if (isRsa(pkey))
                QZX_TRACE("RSA_private_encrypt %d", static_cast<int>(ERR_GET_REASON(error)));
            else
                QZX_TRACE("ECDSA_sign %d", static_cast<int>(ERR_GET_REASON(error)));
            return static_cast<uint32_t>(QZX_ENCRYPT_FAILED);
        }
        return static_cast<uint32_t>(QZX_OK);
    });
}

// Two different uses share this entry. For RSA it recovers the signed bytes into the blob; for EC
// nothing can be recovered, so the blob is an input and the return code is the verdict.
uint32_t QZXCrypt_PublicDecrypt(CryptHandle* hKey, const unsigned char* in, uint32_t length, uint32_t flags,
                                CryptBlob* out)
{
    QZX_START_KEY_OPERATION(QZX_KIND_PUBLIC_KEY, out);
    EVP_PKEY* key = keyOf(hKey);
    if (!isRsa(key) && !isEc(key))
        return QZX_BAD_KEY;
    if (const uint32_t cached = qzxCacheCTX(key, 0))
        return cached;
    if (isEc(key)) {
        // The blob brings the digest; the input is the DER signature over it.
        if (out->data == nullptr)
            return QZX_BAD_ARGUMENT;
        PkeyCtxPtr context = contextFor(key);
        const bool verified = context && EVP_PKEY_verify_init(context.get()) == 1 &&
                              EVP_PKEY_verify(context.get(), in, length, out->data, out->length) == 1;
        // A wrong signature and a malformed one both become QZX_DECRYPT_FAILED, and the blob is
        // not changed.
        ERR_clear_error();
        return verified ? QZX_OK : QZX_DECRYPT_FAILED;
    }
    // Recovery of an unpadded block with 0x80 is not offered: it fails.
    if (!(flags & kNoPadding) && (flags & kNibble) == kBlockNibble)
        return QZX_DECRYPT_FAILED;
    const int padding = (flags & kNoPadding) ? RSA_NO_PADDING : RSA_PKCS1_PADDING;
    // With PKCS#1 padding and no digest set, the recovered bytes are the whole padded content,
    // including the DigestInfo header that PureVerify compares.
    return deliverOperation(hKey, out, [&](EVP_PKEY* pkey, unsigned char* work, std::size_t& outLength) {
        PkeyCtxPtr context = contextFor(pkey);
        if (!context || EVP_PKEY_verify_recover_init(context.get()) != 1 || !setPadding(context.get(), padding) ||
            EVP_PKEY_verify_recover(context.get(), work, &outLength, in, length) != 1) {
            ERR_clear_error();
            return static_cast<uint32_t>(QZX_DECRYPT_FAILED);
        }
        return static_cast<uint32_t>(QZX_OK);
    });
}

// With SHA-256 and a 2048-bit RSA key, a 32-byte digest becomes a 51-byte DigestInfo and then a
// 256-byte signature. An EC key signs the 32 bytes directly.
uint32_t QZXCrypt_PureSign(CryptHandle* hPriKey, const unsigned char* data, uint32_t length, uint32_t flags,
                           CryptBlob* out)
{
    if (const uint32_t checked = QZX_CHECK_HANDLE(hPriKey, QZX_KIND_PRIVATE_KEY, "hPriKey"))
        return checked;
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    if ((flags & kQzxDigestMask) > kQzxMaxDigest)
        return QZX_BAD_ARGUMENT;
    orvane::SecretBytes toSign;
    if (const uint32_t result = signedBytes(hPriKey, data, length, flags, toSign, __func__))
        return result;
    const QZKeyMethod* method = keyMethodOf(hPriKey);
    if (method == nullptr || method->encrypt == nullptr)
        return QZX_GENERAL;
    // The flags go down as 0, so the caller's bits cannot select another padding: RSA gets PKCS#1
    // padding even with QZX_BARE_DIGEST.
    return method->encrypt(hPriKey, toSign.data(), static_cast<uint32_t>(toSign.size()), 0, out);
}

// RSA recovers the signed bytes and compares them with freshly built ones. EC leaves the check to
// OpenSSL, so a bad EC signature gives QZX_RAW_VERIFY_FAILED and not QZX_SIGNATURE_MISMATCH.
uint32_t QZXCrypt_PureVerify(CryptHandle* hPubKey, const unsigned char* signature, uint32_t signatureLength,
                             const unsigned char* data, uint32_t length, uint32_t flags)
{
    if (const uint32_t checked = QZX_CHECK_HANDLE(hPubKey, QZX_KIND_PUBLIC_KEY, "hPubKey"))
        return checked;
    if ((flags & kQzxDigestMask) > kQzxMaxDigest) {
        QZX_TRACE("Unsupported iFlags %X", flags);
        return QZX_BAD_ARGUMENT;
    }
    QZXCryptInitialize();
    EVP_PKEY* key = keyOf(hPubKey);
    const uint32_t keySize = QZXCrypt_KeySize(hPubKey);
    // An RSA signature has the modulus' length, give or take leading zero
    // bytes; a DER ECDSA signature is any length up to the largest one.
    const bool lengthFits = isEc(key) ? signatureLength > 0 && signatureLength <= keySize
                                      : signatureLength <= keySize && signatureLength + 2 >= keySize;
    if (signature == nullptr || !lengthFits) {
        QZX_TRACE("Invalid signature length %d %d", static_cast<int>(signatureLength), static_cast<int>(keySize));
        return QZX_BAD_ARGUMENT;
    }
    orvane::SecretBytes expected;
    if (const uint32_t result = signedBytes(hPubKey, data, length, flags, expected, __func__))
        return result;
    const QZKeyMethod* method = keyMethodOf(hPubKey);
    if (method == nullptr || method->decrypt == nullptr)
        return QZX_GENERAL;
    // An EC key verifies against the digest loaded into the blob.
    orvane::SecretBytes loaded = isEc(key) ? expected : orvane::SecretBytes();
    // For RSA the null data makes decrypt hand over a block of its own; for EC the blob points at
    // a copy of the digest.
    CryptBlob recovered{loaded.size(), loaded.empty() ? nullptr : loaded.data()};
    const uint32_t result = method->decrypt(hPubKey, signature, signatureLength, 0, &recovered);
    // Nothing is freed on this path, because a block is handed over only when the operation
    // succeeds.
    if (result != QZX_OK)
        return result == QZX_DECRYPT_FAILED ? static_cast<uint32_t>(QZX_RAW_VERIFY_FAILED) : result;
    // The lengths are compared first, which keeps memcmp within both buffers. Every byte must
    // match, so extra bytes after the digest are a mismatch. For EC the blob is unchanged and this
    // holds trivially.
    const bool same =
        recovered.length == expected.size() && std::memcmp(recovered.data, expected.data(), expected.size()) == 0;
    // Only a block handed over by decrypt is freed; the EC blob points into loaded, which frees
    // itself.
    if (recovered.data != loaded.data())
        QZXCryptFreeBlob(&recovered);
    return same ? QZX_OK : QZX_SIGNATURE_MISMATCH;
}

// Bytes, not bits. For EC this is the longest DER signature, 72 for P-256, and not the size of the
// curve. 0 stands for a handle without a key.
uint32_t QZXCrypt_KeySize(CryptHandle* hKey)
{
    if (hKey == nullptr || hKey->object == nullptr)
        return 0;
    return static_cast<uint32_t>(EVP_PKEY_get_size(keyOf(hKey)));
}

// The value is OpenSSL's own type number, 6 for RSA and 408 for EC, and 0 without a key.
uint32_t QZXCrypt_KeyType(CryptHandle* hKey)
{
    if (hKey == nullptr || hKey->object == nullptr)
        return 0;
    return static_cast<uint32_t>(EVP_PKEY_get_base_id(keyOf(hKey)));
}

uint32_t QZXCrypt_KeyFlags(void)
{
    return 0xFFFFFFFFu;
}

uint32_t QZXCrypt_KeyModulus(CryptHandle* hKey, CryptBlob* out)
{
    return rsaNumber(hKey, out, OSSL_PKEY_PARAM_RSA_N);
}
uint32_t QZXCrypt_KeyExponent(CryptHandle* hKey, CryptBlob* out)
{
    return rsaNumber(hKey, out, OSSL_PKEY_PARAM_RSA_E);
}
// This and the private numbers below are not in the method tables, so they are reached by direct
// call.
uint32_t QZXCrypt_KeyP(CryptHandle* hKey, CryptBlob* out)
{
    return rsaNumber(hKey, out, OSSL_PKEY_PARAM_RSA_FACTOR1);
}
uint32_t QZXCrypt_KeyQ(CryptHandle* hKey, CryptBlob* out)
{
    return rsaNumber(hKey, out, OSSL_PKEY_PARAM_RSA_FACTOR2);
}
uint32_t QZXCrypt_KeyDMP1(CryptHandle* hKey, CryptBlob* out)
{
    return rsaNumber(hKey, out, OSSL_PKEY_PARAM_RSA_EXPONENT1);
}
uint32_t QZXCrypt_KeyDMQ1(CryptHandle* hKey, CryptBlob* out)
{
    return rsaNumber(hKey, out, OSSL_PKEY_PARAM_RSA_EXPONENT2);
}
// The inverse of the second prime modulo the first, so it belongs to the order in which KeyP and
// KeyQ give the primes.
uint32_t QZXCrypt_KeyIQMP(CryptHandle* hKey, CryptBlob* out)
{
    return rsaNumber(hKey, out, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
}
uint32_t QZXCrypt_KeyD(CryptHandle* hKey, CryptBlob* out)
{
    return rsaNumber(hKey, out, OSSL_PKEY_PARAM_RSA_D);
}

// Gives the curve as a DER object identifier. Only P-256, P-384 and P-521 are accepted; a key on
// another curve gets QZX_BAD_KEY.
uint32_t QZXCrypt_KeyEcParams(CryptHandle* hKey, CryptBlob* out)
{
    if (hKey == nullptr || hKey->object == nullptr || out == nullptr)
        return QZX_BAD_ARGUMENT;
    EVP_PKEY* key = keyOf(hKey);
    char curve[64] = "";
    if (!isEc(key) || EVP_PKEY_get_group_name(key, curve, sizeof curve, nullptr) != 1)
        return QZX_BAD_KEY;
    const int nid = OBJ_txt2nid(curve);
    if (nid != NID_X9_62_prime256v1 && nid != NID_secp384r1 && nid != NID_secp521r1)
        return QZX_BAD_KEY;
    // The longest of the three encodings is P-256's with 10 bytes: tag, length and 8 bytes of
    // identifier. A further curve must fit in 16.
    unsigned char der[16];
    unsigned char* cursor = der;
    const int length = i2d_ASN1_OBJECT(OBJ_nid2obj(nid), &cursor);
    if (length <= 0)
        return QZX_GENERAL;
    return qzxDeliver(out, der, static_cast<std::size_t>(length), TooSmall::LeaveBlob, 2);
}

uint32_t QZXCrypt_KeyEcPoint(CryptHandle* hKey, CryptBlob* out)
{
    if (hKey == nullptr || hKey->object == nullptr || out == nullptr)
        return QZX_BAD_ARGUMENT;
    EVP_PKEY* key = keyOf(hKey);
    unsigned char point[256];
    const std::size_t pointLength = uncompressedPoint(key, point, sizeof point);
    if (pointLength == 0)
        return QZX_BAD_KEY;
    // DER OCTET STRING around the uncompressed point.
    std::vector<unsigned char> der{0x04};
    // Lengths from 128 up need the long form. P-256 gives 04 41 and 65 bytes, while P-521 gives 04
    // 81 85 and 133 bytes.
    if (pointLength >= 128)
        der.push_back(0x81);
    // One byte is enough: an uncompressed point has an odd length, so within the 256-byte buffer
    // it is at most 255.
    der.push_back(static_cast<unsigned char>(pointLength));
    der.insert(der.end(), point, point + pointLength);
    return qzxDeliver(out, der.data(), der.size(), TooSmall::LeaveBlob, 0);
}
