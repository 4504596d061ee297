// Generic signing of ASN.1 bodies through toolkit key handles.
#include "toolkit/openssl_qzx.h"

#include "toolkit/QZXCryptInternal.h"

#include "orvane/Secret.h"

#include <openssl/asn1err.h>
#include <openssl/err.h>
#include <openssl/objects.h>

namespace {

// Signature algorithms by selector 0..6, for EC keys and for others. MD5
// has no ECDSA form: a verifier could never accept md5WithRSAEncryption
// over an ECDSA signature, so that pair is refused.
const int kEcAlgorithms[] = {NID_ecdsa_with_SHA1,   NID_undef,
                             NID_ecdsa_with_SHA1,   NID_ecdsa_with_SHA224,
                             NID_ecdsa_with_SHA256, NID_ecdsa_with_SHA384,
                             NID_ecdsa_with_SHA512};
// Indexed by the same selector as the table above, so a selector must be checked against
// kQzxMaxDigest before either is read. Slots 0 and 2 both give SHA-1.
const int kRsaAlgorithms[] = {NID_sha1WithRSAEncryption,   NID_md5WithRSAEncryption,    NID_sha1WithRSAEncryption,
                              NID_sha224WithRSAEncryption, NID_sha256WithRSAEncryption, NID_sha384WithRSAEncryption,
                              NID_sha512WithRSAEncryption};

// Every identifier written here carries an explicit NULL parameter.
bool setAlgorithm(X509_ALGOR* algorithm, int nid)
{
    // An absent identifier counts as done, so a caller can pass one, two or none.
    if (algorithm == nullptr)
        return true;
    ASN1_OBJECT* object = OBJ_nid2obj(nid);
    if (object == nullptr) {
        QZX_TRACE("ASN1_R_UNKNOWN_OBJECT_TYPE");
        ERR_raise(ERR_LIB_ASN1, ASN1_R_UNKNOWN_OBJECT_TYPE);
        return false;
    }
    // An object without OID bytes has nothing to write in DER, so it is refused before the
    // identifier is touched.
    if (OBJ_length(object) == 0) {
        QZX_TRACE("ASN1_R_THE_ASN1_OBJECT_IDENTIFIER_IS_NOT_KNOWN_FOR_THIS_MD");
        ERR_raise(ERR_LIB_ASN1, ASN1_R_THE_ASN1_OBJECT_IDENTIFIER_IS_NOT_KNOWN_FOR_THIS_MD);
        return false;
    }
    return X509_ALGOR_set0(algorithm, object, V_ASN1_NULL, nullptr) == 1;
}

// The body's DER in a buffer that is wiped when released.
bool encodeBody(QzxBodyEncoder encoder, const void* body, orvane::SecretBytes& der)
{
    // First pass of the i2d convention: without an output pointer the encoder only gives the size.
    // Zero is refused along with negative results, so an empty body is never signed or hashed.
    const int length = encoder(body, nullptr);
    if (length <= 0) {
        QZX_TRACE("ERR_R_MALLOC_FAILURE");
        ERR_raise(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        return false;
    }
    der.resize(static_cast<std::size_t>(length));
    // The encoder advances the pointer it is given, so it gets a copy and der keeps its own start.
    // The second pass must write exactly the length the first one announced.
    unsigned char* cursor = der.data();
    return encoder(body, &cursor) == length;
}

// Bit string contents with no unused bits.
bool storeBits(ASN1_BIT_STRING* signature, const unsigned char* bytes, int length)
{
    // The bytes are copied into the string, which lets the signing routine wipe and free its own
    // buffer right afterwards.
    if (ASN1_BIT_STRING_set(signature, const_cast<unsigned char*>(bytes), length) != 1) {
        QZX_TRACE("ERR_R_MALLOC_FAILURE");
        ERR_raise(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        return false;
    }
    // The low three flag bits hold the count of unused bits, here zero. Without the BITS_LEFT flag
    // OpenSSL derives that count from trailing zero bits: a signature ending in 0x80 would be
    // encoded with 7 unused bits, and one ending in 0x00 would lose that byte.
    signature->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
    signature->flags |= ASN1_STRING_FLAG_BITS_LEFT;
    return true;
}

// The extra slot of a key handle is read as its method table; the cast is unchecked, so only key
// handles may come here.
const QZKeyMethod* keyMethodOf(const CryptHandle* handle)
{
    return handle != nullptr ? static_cast<const QZKeyMethod*>(handle->extra) : nullptr;
}

} // namespace

int qzxCrypt_ASN1_sign(QzxBodyEncoder encoder, X509_ALGOR* first, X509_ALGOR* second, ASN1_BIT_STRING* signature,
                       const void* body, CryptHandle* hPriKey, uint32_t selector)
{
    selector &= kQzxDigestMask;
    // The range check has to come before the table lookups below, and the key object is needed to
    // choose between them.
    if (selector > kQzxMaxDigest || hPriKey == nullptr || hPriKey->object == nullptr) {
        QZX_TRACE("Invalid Hash Algorithm parameters");
        return 0;
    }
    const bool ec = EVP_PKEY_get_base_id(static_cast<EVP_PKEY*>(hPriKey->object)) == EVP_PKEY_EC;
    const int nid = ec ? kEcAlgorithms[selector] : kRsaAlgorithms[selector];
    // Selector 1 with an EC key ends here, before any identifier is changed.
    if (nid == NID_undef) {
        QZX_TRACE("Invalid Hash Algorithm parameters");
        return 0;
    }
    // The identifiers are set before the body is encoded because one of them may lie inside it, as
    // in a certificate's to-be-signed part; set later, the signature would cover the old
    // algorithm. They stay changed if a later step fails.
    if (!setAlgorithm(first, nid) || !setAlgorithm(second, nid))
        return 0;
    orvane::SecretBytes der;
    if (!encodeBody(encoder, body, der))
        return 0;
    const QZKeyMethod* method = keyMethodOf(hPriKey);
    if (method == nullptr || method->sign == nullptr) {
        QZX_TRACE("NO Sign method");
        return 0;
    }
    CryptBlob made{0, nullptr};
    // The method receives the whole DER together with the digest selector, not a finished digest.
    if (method->sign(hPriKey, der.data(), static_cast<uint32_t>(der.size()), selector | QZX_HASH_DATA, &made) !=
        QZX_OK) {
        QZX_TRACE("Sign Error");
        return 0;
    }
    const int length = static_cast<int>(made.length);
    // Copy first, then wipe and free: the blob is released whether or not storing worked, and a
    // failed store turns the result into 0.
    const bool stored = storeBits(signature, made.data, length);
    orvane::wipe(made.data, made.length);
    QZXCryptFreeBlob(&made);
    return stored ? length : 0;
}

// First half of signing elsewhere: the caller has the hash signed and hands the result to
// qzxCrypt_ASN1_setSignatureValue. No key is passed, so the identifiers come from the RSA table
// whatever key signs later.
int qzxCrypt_ASN1_getHashValue(QzxBodyEncoder encoder, X509_ALGOR* first, X509_ALGOR* second, int, const void* body,
                               uint32_t selector, CryptBlob* out)
{
    selector &= kQzxDigestMask;
    if (selector > kQzxMaxDigest) {
        QZX_TRACE("Invalid Hash Algorithm parameters");
        return 0;
    }
    if (!setAlgorithm(first, kRsaAlgorithms[selector]) || !setAlgorithm(second, kRsaAlgorithms[selector]))
        return 0;
    orvane::SecretBytes der;
    if (!encodeBody(encoder, body, der))
        return 0;
    CryptHandle* hash = nullptr;
    // The selector that chose the identifiers also chooses the hash, which keeps the two in
    // agreement.
    if (QZXCrypt_HashInit(&hash, selector) != QZX_OK)
        return 0;
    if (QZXCrypt_HashUpdate(hash, der.data(), static_cast<uint32_t>(der.size()), 0) != QZX_OK ||
        QZXCrypt_HashFinal(hash, 0, out) != QZX_OK) {
        QZXCryptFreeHandle(hash);
        return 0;
    }
    return static_cast<int>(out->length);
}

int qzxCrypt_ASN1_setSignatureValue(ASN1_BIT_STRING* signature, const unsigned char* bytes, int length)
{
    if (signature == nullptr || bytes == nullptr || length <= 0 || !storeBits(signature, bytes, length))
        return 0;
    return length;
}

// Works back from the stored algorithm identifier to a digest selector, encodes the body again and
// leaves the check to the key's method. Failures give -1, which is true in a plain condition, so
// callers must compare with 1.
int qzxCrypt_ASN1_verify(QzxBodyEncoder encoder, const X509_ALGOR* algorithm, const ASN1_BIT_STRING* signature,
                         const void* body, CryptHandle* hPubKey)
{
    if (algorithm == nullptr || signature == nullptr)
        return -1;
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    int digestNid = NID_undef;
    // Splits a signature algorithm into digest and key type; sha256WithRSAEncryption gives
    // NID_sha256, which the table below turns into selector 4.
    if (!OBJ_find_sigid_algs(OBJ_obj2nid(object), &digestNid, nullptr))
        return -1;
    const int selectors[][2] = {{NID_md5, 1},    {NID_sha1, 2},   {NID_sha224, 3},
                                {NID_sha256, 4}, {NID_sha384, 5}, {NID_sha512, 6}};
    // Zero means no match here, which is why SHA-1 maps to 2 although signing also accepts 0 for
    // it. Algorithms that name no separate digest, such as Ed25519, stay at 0 and are refused.
    uint32_t selector = 0;
    for (const auto& [nid, value] : selectors) {
        if (nid == digestNid)
            selector = static_cast<uint32_t>(value);
    }
    if (selector == 0)
        return -1;
    orvane::SecretBytes der;
    if (!encodeBody(encoder, body, der))
        return -1;
    const QZKeyMethod* method = keyMethodOf(hPubKey);
    if (method == nullptr || method->verify == nullptr)
        return -1;
    const uint32_t result =
        method->verify(hPubKey, ASN1_STRING_get0_data(signature), static_cast<uint32_t>(ASN1_STRING_length(signature)),
                       der.data(), static_cast<uint32_t>(der.size()), selector | QZX_HASH_DATA);
    return result == QZX_OK ? 1 : -1;
}
