// PKCS#7 signed, enveloped and signed-and-enveloped data made and read
// through toolkit key handles, with RSASSA-PSS signatures and RSAES-OAEP
// key transport.
// RSA_padding_add_PKCS1_PSS_mgf1 is the only public EMSA-PSS encoder; the
// key handle then runs the raw private operation over its output.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "toolkit/openssl_qzx.h"

#include "toolkit/QZXCryptInternal.h"

#include "orvane/OpenSslPtr.h"
#include "orvane/Secret.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

using BioPtr = orvane::OsslPtr<BIO, BIO_free_all>;
using Pkcs7Ptr = orvane::OsslPtr<PKCS7, PKCS7_free>;
using KeyContextPtr = orvane::OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using DigestContextPtr = orvane::OsslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using BignumPtr = orvane::OsslPtr<BIGNUM, BN_free>;
using DigestInfoPtr = orvane::OsslPtr<X509_SIG, X509_SIG_free>;
using OaepParamsPtr = orvane::OsslPtr<RSA_OAEP_PARAMS, RSA_OAEP_PARAMS_free>;

// Reasons of the PKCS#7 library the routines leave.
enum : int {
    // These numbers are raised under ERR_LIB_PKCS7, so a caller reading the error queue interprets
    // them in that library's number space; they are not private codes and must not be renumbered.
    kDecryptedKeyWrongLength = 100,
    kUnableToFindMessageDigest = 108,
    kUnknownDigestType = 109,
    kUnsupportedCipherType = 111,
    kUnsupportedContentType = 112,
    kWrongContentType = 113,
    kNoRecipientMatches = 115,
    kCipherNotInitialized = 116,
    kDecryptError = 119,
    kErrorAddingRecipient = 120,
    kErrorSettingCipher = 121,
    kNoContent = 122,
    kAddSignatureError = 124,
    kDataFinalError = 125,
    kKeyDoesNotMatch = 127,
    kInvalidNullPointer = 143,
    kDataSignError = 145,
    kEncryptionCtrlFailure = 149,
};

// ERR_raise records the place where it expands, so every reason raised through here carries this
// function as its origin; the reason code alone tells the failing steps apart.
void raise(int reason)
{
    ERR_raise(ERR_LIB_PKCS7, reason);
}
void raiseNoMemory()
{
    ERR_raise(ERR_LIB_PKCS7, ERR_R_MALLOC_FAILURE);
}

// Expands to 13 bytes: two of header and the 11 that 0x0B counts. Only the last byte differs
// between the hashes, so one argument selects the hash.
#define QZX_HASH_ALGORITHM(last) 0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, last
// Wraps the hash algorithm as the MGF1 parameter. 0x18 counts 11 identifier bytes plus the 13 of
// the hash, which is 24, and 0x1A counts that SEQUENCE with its own two header bytes, 26.
#define QZX_MGF1_WITH(last) \
    0xA1, 0x1A, 0x30, 0x18, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x08, QZX_HASH_ALGORITHM(last)
// The outer length is written by hand: 15 bytes of tagged hash, 28 of tagged MGF1 and 5 of salt
// length make 48, or 0x30. A change to either inner macro needs all the enclosing lengths
// recounted.
#define QZX_PSS_PARAMETERS(last, salt)                                                                      \
    {                                                                                                       \
        0x30, 0x30, 0xA0, 0x0D, QZX_HASH_ALGORITHM(last), QZX_MGF1_WITH(last), 0xA2, 0x03, 0x02, 0x01, salt \
    }
// The PSS layout without the salt field: 15 and 28 bytes make 43, or 0x2B. The same hash goes into
// both places, so the OAEP hash and the MGF1 hash agree.
#define QZX_OAEP_PARAMETERS(last)                                             \
    {                                                                         \
        0x30, 0x2B, 0xA0, 0x0D, QZX_HASH_ALGORITHM(last), QZX_MGF1_WITH(last) \
    }

// An empty SEQUENCE leaves each field at its default, which for RSASSA-PSS means SHA-1, MGF1 with
// SHA-1 and a 20-byte salt.
const unsigned char ASN1_RSA_PSS_SHA1[] = {0x30, 0x00};
// The second argument is the salt length and equals the digest size, here 28 for SHA-224.
// qzxCrypt_RSA_sign salts with EVP_MD_get_size, so a different value here would describe a
// signature other than the one made.
const unsigned char ASN1_RSA_PSS_SHA224[] = QZX_PSS_PARAMETERS(0x04, 0x1C);
const unsigned char ASN1_RSA_PSS_SHA256[] = QZX_PSS_PARAMETERS(0x01, 0x20);
const unsigned char ASN1_RSA_PSS_SHA384[] = QZX_PSS_PARAMETERS(0x02, 0x30);
const unsigned char ASN1_RSA_PSS_SHA512[] = QZX_PSS_PARAMETERS(0x03, 0x40);
const unsigned char ASN1_RSA_OAEP_SHA1[] = {0x30, 0x00};
const unsigned char ASN1_RSA_OAEP_SHA224[] = QZX_OAEP_PARAMETERS(0x04);
const unsigned char ASN1_RSA_OAEP_SHA256[] = QZX_OAEP_PARAMETERS(0x01);
const unsigned char ASN1_RSA_OAEP_SHA384[] = QZX_OAEP_PARAMETERS(0x02);
const unsigned char ASN1_RSA_OAEP_SHA512[] = QZX_OAEP_PARAMETERS(0x03);
// Guards the hand-counted lengths: 48 and 43 content bytes plus a two-byte header each give 50 and
// 45.
static_assert(sizeof ASN1_RSA_PSS_SHA256 == 50 && sizeof ASN1_RSA_OAEP_SHA256 == 45, "RFC 4055 encodings");

// Takes the array by reference so that its length comes from the type. The result points at the
// array itself, which is why it is used with tables of static lifetime.
template <std::size_t N>
QzxAlgorithmParameters parameters(const unsigned char (&bytes)[N])
{
    return {bytes, static_cast<int>(N)};
}

// The handle must not be null. Its extra field carries the table of size, encrypt and decrypt
// routines through which the private key is used.
const QZKeyMethod* keyMethodOf(const CryptHandle* hKey)
{
    return static_cast<const QZKeyMethod*>(hKey->extra);
}
// Borrows the key from the handle: the caller must not free it, and the handle must outlive its
// use.
EVP_PKEY* keyOf(const CryptHandle* hKey)
{
    return static_cast<EVP_PKEY*>(hKey->object);
}

// Sets an algorithm identifier with a SEQUENCE parameter of the bytes.
bool setSequenceParameter(X509_ALGOR* algorithm, int nid, QzxAlgorithmParameters bytes)
{
    // The string is freed here on both failure paths, because X509_ALGOR_set0 takes it over only
    // when it succeeds.
    ASN1_STRING* sequence = ASN1_STRING_new();
    if (sequence == nullptr || ASN1_STRING_set(sequence, bytes.bytes, bytes.length) != 1) {
        ASN1_STRING_free(sequence);
        return false;
    }
    if (X509_ALGOR_set0(algorithm, OBJ_nid2obj(nid), V_ASN1_SEQUENCE, sequence) != 1) {
        ASN1_STRING_free(sequence);
        return false;
    }
    return true;
}

// Compares one numeric component of two keys. A component that can't be read from either key
// counts as unequal.
bool equalParameter(EVP_PKEY* a, EVP_PKEY* b, const char* name)
{
    BIGNUM* first = nullptr;
    BIGNUM* second = nullptr;
    const bool read = EVP_PKEY_get_bn_param(a, name, &first) == 1 && EVP_PKEY_get_bn_param(b, name, &second) == 1;
    // Ownership is taken only after both reads, so a first number that was read is still freed
    // when the second read fails and leaves its pointer null.
    BignumPtr ownFirst(first);
    BignumPtr ownSecond(second);
    return read && BN_cmp(first, second) == 0;
}

// The digest the stream chain computed with md's type, finished into out
// by a copy; the chain keeps running.
EVP_MD_CTX* findDigest(BIO* chain, const EVP_MD* md)
{
    // The search resumes at the BIO after each hit, since BIO_find_type also tests the BIO it
    // starts from and would return the same one forever.
    for (BIO* at = BIO_find_type(chain, BIO_TYPE_MD); at != nullptr; at = BIO_find_type(BIO_next(at), BIO_TYPE_MD)) {
        EVP_MD_CTX* running = nullptr;
        BIO_get_md_ctx(at, &running);
        // The returned context still belongs to the chain. signSignerInfo copies it before
        // finishing, because finishing it in place would spoil it for another signer with the same
        // digest.
        if (running != nullptr && EVP_MD_get_type(EVP_MD_CTX_get0_md(running)) == EVP_MD_get_type(md))
            return running;
    }
    return nullptr;
}

// signingTime now (replacing an earlier one) and messageDigest, then the
// digest of the signed attributes' DER into digest.
bool digestSignedAttributes(PKCS7_SIGNER_INFO* si, const EVP_MD* md, std::vector<unsigned char>& digest)
{
    // The time object belongs to this function until the attribute is added; after that the
    // SignerInfo owns it. Passing now->type keeps whichever time encoding the library chose.
    ASN1_TIME* now = X509_gmtime_adj(nullptr, 0);
    if (now == nullptr || PKCS7_add_signed_attribute(si, NID_pkcs9_signingTime, now->type, now) != 1) {
        ASN1_TIME_free(now);
        return false;
    }
    // At this point digest still holds the content's digest. It has to be stored as messageDigest
    // before the same vector is reused for the attributes' digest below.
    if (PKCS7_add1_attrib_digest(si, digest.data(), static_cast<int>(digest.size())) != 1)
        return false;
    unsigned char* der = nullptr;
    // PKCS7_ATTR_SIGN encodes the attributes as a plain SET OF, not with the context tag they
    // carry inside the SignerInfo. Verifiers hash this form. An attribute added after this step
    // would not be covered by the signature.
    const int length =
        ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &der, ASN1_ITEM_rptr(PKCS7_ATTR_SIGN));
    if (length <= 0)
        return false;
    unsigned int size = 0;
    // The vector grows to the largest digest size for the call and is then cut to what was
    // written: with SHA-256 it goes from 32 to 64 and back to 32 bytes.
    digest.resize(EVP_MAX_MD_SIZE);
    const bool hashed = EVP_Digest(der, static_cast<std::size_t>(length), digest.data(), &size, md, nullptr) == 1;
    OPENSSL_free(der);
    digest.resize(size);
    return hashed;
}

// Signs one SignerInfo with the key handle over the chain's digest.
bool signSignerInfo(PKCS7_SIGNER_INFO* si, BIO* chain, CryptHandle* hKey)
{
    // The digest comes from the SignerInfo and not from the caller's choice, since a DSA signer is
    // given SHA-1 by qzxCrypt_PKCS7_SIGNER_INFO_set whatever was asked for.
    const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(OBJ_obj2nid(si->digest_alg->algorithm)));
    if (md == nullptr) {
        raise(kUnknownDigestType);
        return false;
    }
    // Succeeds only if the chain was built with a digest stream for this algorithm, so the signer
    // has to be added before the chain is created.
    EVP_MD_CTX* running = findDigest(chain, md);
    DigestContextPtr copy(EVP_MD_CTX_new());
    if (running == nullptr || !copy || EVP_MD_CTX_copy_ex(copy.get(), running) != 1) {
        raise(kUnableToFindMessageDigest);
        return false;
    }
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(copy.get(), digest.data(), &size) != 1)
        return false;
    digest.resize(size);
    // Without attributes the content digest is signed directly. With them the signature covers the
    // attributes, and the content is bound through messageDigest.
    if (sk_X509_ATTRIBUTE_num(si->auth_attr) > 0 && !digestSignedAttributes(si, md, digest))
        return false;
    // The handle's own size routine bounds the buffer. The length actually produced comes back in
    // signatureLength and may be smaller, as with a DER-encoded ECDSA signature.
    const int keySize = static_cast<int>(keyMethodOf(hKey)->size(hKey));
    if (keySize <= 0)
        return false;
    auto* signature = static_cast<unsigned char*>(OPENSSL_malloc(static_cast<std::size_t>(keySize)));
    unsigned int signatureLength = 0;
    if (signature == nullptr ||
        qzxCrypt_RSA_sign(EVP_MD_get_type(md), digest.data(), static_cast<unsigned int>(digest.size()), signature,
                          &signatureLength, si, hKey) != 1) {
        OPENSSL_free(signature);
        return false;
    }
    // Hands the buffer to the SignerInfo, which frees it from now on. A non-empty enc_digest is
    // also what makes qzx_PKCS7_dataFinal skip this signer later.
    ASN1_STRING_set0(si->enc_digest, signature, static_cast<int>(signatureLength));
    return true;
}

// Types without signers give null. The stack count of a null list is -1, so loops over the result
// simply do not run.
STACK_OF(PKCS7_SIGNER_INFO) * signerInfosOf(PKCS7* p7)
{
    if (PKCS7_type_is_signed(p7))
        return p7->d.sign->signer_info;
    if (PKCS7_type_is_signedAndEnveloped(p7))
        return p7->d.signed_and_enveloped->signer_info;
    return nullptr;
}

// The signature algorithm of a signer that is not PSS: the key type's
// identifier, keeping the NULL parameter the SignerInfo was given.
void setKeyTypeAlgorithm(PKCS7_SIGNER_INFO* si, CryptHandle* hKey)
{
    // An RSA key gives rsaEncryption with a NULL parameter and a DSA key gives its identifier with
    // no parameter. The choice was made in qzxCrypt_PKCS7_SIGNER_INFO_set, so that must have run
    // first.
    const int type = EVP_PKEY_get_base_id(keyOf(hKey));
    const int parameterType = si->digest_enc_alg->parameter != nullptr ? V_ASN1_NULL : V_ASN1_UNDEF;
    X509_ALGOR_set0(si->digest_enc_alg, OBJ_nid2obj(type), parameterType, nullptr);
}

// Steps shared by the two signing routines up to the new SignerInfo.
PKCS7_SIGNER_INFO* startSigned(PKCS7* p7, int type, X509* certificate, CryptHandle* hKey, int algorithm)
{
    EVP_PKEY* publicKey = X509_get0_pubkey(certificate);
    if (publicKey == nullptr)
        return nullptr;
    // The certificate names the signer while the handle makes the signature, so a pair that does
    // not belong together is refused before anything is built.
    if (qzxCheckKeyPair(hKey, publicKey) != QZX_OK) {
        raise(kKeyDoesNotMatch);
        return nullptr;
    }
    // Signed data needs an inner content object of type data to hold the message.
    // Signed-and-enveloped data keeps its content in the encrypted part that PKCS7_set_type
    // creates.
    if (PKCS7_set_type(p7, type) != 1 || (type == NID_pkcs7_signed && PKCS7_content_new(p7, NID_pkcs7_data) != 1)) {
        raiseNoMemory();
        return nullptr;
    }
    // Only the digest bits of algorithm are used here; the bits that ask for PSS are left to the
    // caller.
    const EVP_MD* md = qzxDigest(static_cast<uint32_t>(algorithm) & kQzxDigestMask);
    if (md == nullptr) {
        ERR_raise(ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM);
        return nullptr;
    }
    // On success p7 owns the SignerInfo, so callers use the returned pointer only while p7 lives
    // and never free it.
    PKCS7_SIGNER_INFO* si = qzxCrypt_PKCS7_add_signature(p7, certificate, hKey, md);
    if (si == nullptr)
        raise(kAddSignatureError);
    return si;
}

// Algorithm identifier, IV, random content key and the key sent to each
// recipient, on a new cipher stream.
BIO* cipherStream(const EVP_CIPHER* cipher, X509_ALGOR* algorithm, STACK_OF(PKCS7_RECIP_INFO) * recipients, int padding,
                  const EVP_MD* md)
{
    BioPtr stream(BIO_new(BIO_f_cipher()));
    EVP_CIPHER_CTX* context = nullptr;
    if (!stream || BIO_get_cipher_ctx(stream.get(), &context) != 1)
        return nullptr;
    // Zero for modes without an IV, such as ECB. Every IV step below is then skipped and the
    // algorithm keeps no parameter.
    const int ivLength = EVP_CIPHER_get_iv_length(cipher);
    unsigned char iv[EVP_MAX_IV_LENGTH];
    X509_ALGOR_set0(algorithm, OBJ_nid2obj(EVP_CIPHER_get_type(cipher)), V_ASN1_UNDEF, nullptr);
    // This first initialisation sets only the cipher, so that the context can report the key
    // length needed to size the buffer below.
    if ((ivLength > 0 && RAND_bytes(iv, ivLength) != 1) ||
        EVP_CipherInit_ex(context, cipher, nullptr, nullptr, nullptr, 1) != 1)
        return nullptr;
    const int keyLength = EVP_CIPHER_CTX_get_key_length(context);
    orvane::SecretBytes key(static_cast<std::size_t>(keyLength));
    // The key is drawn by the context, so the cipher can apply its own rules to it, such as DES
    // parity. The second initialisation passes no cipher and so keeps the one already set.
    if (EVP_CIPHER_CTX_rand_key(context, key.data()) != 1 ||
        EVP_CipherInit_ex(context, nullptr, nullptr, key.data(), ivLength > 0 ? iv : nullptr, 1) != 1)
        return nullptr;
    if (ivLength > 0) {
        if (algorithm->parameter == nullptr)
            algorithm->parameter = ASN1_TYPE_new();
        // Writes the context's IV into the algorithm identifier, so it has to come after the IV
        // was loaded. A recipient could not start decrypting without it.
        if (algorithm->parameter == nullptr || EVP_CIPHER_param_to_asn1(context, algorithm->parameter) <= 0)
            return nullptr;
    }
    // The same content key is encrypted once for each recipient. A single failure discards the
    // stream, so no message is made that one of its recipients could not open.
    for (int at = 0; at < sk_PKCS7_RECIP_INFO_num(recipients); ++at) {
        if (qzx_pkcs7_encode_rinfo(sk_PKCS7_RECIP_INFO_value(recipients, at), key.data(), keyLength, padding, md) != 1)
            return nullptr;
    }
    return stream.release();
}

// An empty memory stream that reports the end of data instead of "retry".
BIO* emptyStream()
{
    BIO* stream = BIO_new(BIO_s_mem());
    // A memory BIO that runs empty normally answers -1 with a retry flag, which a reader would
    // take as more data to come. Zero makes it a plain end of data.
    if (stream != nullptr)
        BIO_set_mem_eof_return(stream, 0);
    return stream;
}

// The memory stream reads the octet string in place without copying it, so the PKCS7 that holds
// the content must outlive the returned stream. Null or empty content gives an empty stream.
BIO* contentStream(const ASN1_OCTET_STRING* content)
{
    if (content != nullptr && ASN1_STRING_length(content) > 0)
        return BIO_new_mem_buf(ASN1_STRING_get0_data(content), ASN1_STRING_length(content));
    return emptyStream();
}

// One digest stream per algorithm of the list, chained in order under top.
bool pushDigests(STACK_OF(X509_ALGOR) * algorithms, BioPtr& top)
{
    // A null list, as passed for plain enveloped data, counts -1 and leaves top untouched with a
    // successful answer.
    for (int at = 0; at < sk_X509_ALGOR_num(algorithms); ++at) {
        const EVP_MD* md =
            EVP_get_digestbyname(OBJ_nid2sn(OBJ_obj2nid(sk_X509_ALGOR_value(algorithms, at)->algorithm)));
        if (md == nullptr) {
            raise(kUnknownDigestType);
            return false;
        }
        BIO* stream = BIO_new(BIO_f_md());
        if (stream == nullptr || BIO_set_md(stream, md) != 1) {
            BIO_free(stream);
            return false;
        }
        // BIO_push answers the head of the chain, so top keeps the first digest stream while each
        // new one goes to the bottom. The new stream belongs to top from here on.
        top.reset(top ? BIO_push(top.release(), stream) : stream);
    }
    return true;
}

// Appends next at the bottom of the chain.
void append(BioPtr& chain, BIO* next)
{
    // After this the chain owns next, and freeing the chain frees it too.
    if (chain)
        BIO_push(chain.get(), next);
    else
        chain.reset(next);
}

// The encrypted content, the recipients and (signed-and-enveloped data)
// the digest list of an enveloped type; false for other types.
struct EnvelopeParts {
    // These pointers are borrowed from the PKCS7 and are not freed through this struct. They are
    // fields of one live message, so changes made through them change that message.
    PKCS7_ENC_CONTENT* content = nullptr;
    STACK_OF(PKCS7_RECIP_INFO) * recipients = nullptr;
    STACK_OF(X509_ALGOR) * digests = nullptr;
};

// Fills parts from whichever of the two enveloped types p7 is. For plain enveloped data digests
// stays null, which pushDigests accepts as an empty list.
bool envelopeParts(PKCS7* p7, EnvelopeParts& parts)
{
    if (PKCS7_type_is_enveloped(p7)) {
        parts.content = p7->d.enveloped->enc_data;
        parts.recipients = p7->d.enveloped->recipientinfo;
        return true;
    }
    if (PKCS7_type_is_signedAndEnveloped(p7)) {
        parts.content = p7->d.signed_and_enveloped->enc_data;
        parts.recipients = p7->d.signed_and_enveloped->recipientinfo;
        parts.digests = p7->d.signed_and_enveloped->md_algs;
        return true;
    }
    raise(kUnsupportedContentType);
    return false;
}

// The recipient of the certificate (issuer and serial), or NULL.
PKCS7_RECIP_INFO* recipientOf(STACK_OF(PKCS7_RECIP_INFO) * recipients, X509* certificate)
{
    for (int at = 0; at < sk_PKCS7_RECIP_INFO_num(recipients); ++at) {
        PKCS7_RECIP_INFO* ri = sk_PKCS7_RECIP_INFO_value(recipients, at);
        // Both values must match, because a serial number is unique only within its issuer. The
        // first match is returned and still belongs to the message.
        if (X509_NAME_cmp(ri->issuer_and_serial->issuer, X509_get_issuer_name(certificate)) == 0 &&
            ASN1_INTEGER_cmp(ri->issuer_and_serial->serial, X509_get0_serialNumber(certificate)) == 0)
            return ri;
    }
    return nullptr;
}

// The OAEP hash of a recipient's key-encryption algorithm (SHA-1 when the
// parameters name none); false when the parameter is no such SEQUENCE.
bool oaepDigest(const X509_ALGOR* algorithm, const EVP_MD** md)
{
    const ASN1_TYPE* parameter = algorithm->parameter;
    if (parameter == nullptr || parameter->type != V_ASN1_SEQUENCE)
        return false;
    // The unpacked parameters are a new object freed on return, but the digest handed out is the
    // library's shared one and stays valid.
    OaepParamsPtr params(
        static_cast<RSA_OAEP_PARAMS*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(RSA_OAEP_PARAMS), parameter)));
    if (!params)
        return false;
    *md = params->hashFunc != nullptr ? EVP_get_digestbyobj(params->hashFunc->algorithm) : EVP_sha1();
    return *md != nullptr;
}

// Decrypts the recipient's content key with the key handle. The OAEP
// digest is handed to the handle's decryption for this call only.
bool decryptContentKey(PKCS7_RECIP_INFO* ri, CryptHandle* hKey, CryptBlob* key)
{
    // Zero stands for the key transport without OAEP. The recipient's own algorithm identifier
    // decides, so the caller need not know which padding the sender chose.
    uint32_t flags = 0;
    const EVP_MD* md = nullptr;
    if (OBJ_obj2nid(ri->key_enc_algor->algorithm) == NID_rsaesOaep) {
        if (!oaepDigest(ri->key_enc_algor, &md)) {
            raise(kUnknownDigestType);
            return false;
        }
        flags = 0x40;
    }
    EVP_PKEY* pkey = keyOf(hKey);
    // The slot belongs to the key object, not to this call, so its earlier value is saved here. It
    // is put back before the result is looked at, on success and failure alike.
    void* before = EVP_PKEY_get_ex_data(pkey, qzxKeyDigestSlot());
    if (md != nullptr)
        EVP_PKEY_set_ex_data(pkey, qzxKeyDigestSlot(), const_cast<EVP_MD*>(md));
    const uint32_t result = keyMethodOf(hKey)->decrypt(
        hKey, ASN1_STRING_get0_data(ri->enc_key), static_cast<uint32_t>(ASN1_STRING_length(ri->enc_key)), flags, key);
    EVP_PKEY_set_ex_data(pkey, qzxKeyDigestSlot(), before);
    if (result != QZX_OK) {
        // Each failure of the key decryption leaves this same reason, whatever went wrong inside
        // the handle. On success the caller has to wipe and free the blob.
        ERR_raise(ERR_LIB_EVP, EVP_R_DECODE_ERROR);
        return false;
    }
    return true;
}

// Builds the decrypting cipher stream in three steps: the cipher, then the parameters with the IV,
// then the key once its length is accepted.
BIO* decryptStream(const EVP_CIPHER* cipher, X509_ALGOR* algorithm, const CryptBlob& key)
{
    BioPtr stream(BIO_new(BIO_f_cipher()));
    EVP_CIPHER_CTX* context = nullptr;
    if (!stream || BIO_get_cipher_ctx(stream.get(), &context) != 1 ||
        EVP_CipherInit_ex(context, cipher, nullptr, nullptr, nullptr, 0) != 1 ||
        EVP_CIPHER_asn1_to_param(context, algorithm->parameter) < 0)
        return nullptr;
    // Variable-length ciphers such as RC2 can adopt the length of the decrypted key. A fixed one
    // refuses: a 16-byte key for AES-256, which needs 32, ends here with the wrong-length reason.
    if (static_cast<int>(key.length) != EVP_CIPHER_CTX_get_key_length(context) &&
        EVP_CIPHER_CTX_set_key_length(context, static_cast<int>(key.length)) != 1) {
        raise(kDecryptedKeyWrongLength);
        return nullptr;
    }
    // The null IV keeps the one loaded from the algorithm parameters above, and the null cipher
    // keeps the cipher.
    if (EVP_CipherInit_ex(context, nullptr, nullptr, key.data, nullptr, 0) != 1)
        return nullptr;
    return stream.release();
}

// Makes signed data over a memory buffer. The order matters: the signer and its signature
// algorithm first, then the certificates, then the digest chain that the content runs through, and
// the signature last.
PKCS7* sign(X509* certificate, CryptHandle* hKey, STACK_OF(X509) * certs, const unsigned char* data, int length,
            int flags, int algorithm)
{
    Pkcs7Ptr p7(PKCS7_new());
    if (!p7) {
        raiseNoMemory();
        return nullptr;
    }
    PKCS7_SIGNER_INFO* si = startSigned(p7.get(), NID_pkcs7_signed, certificate, hKey, algorithm);
    if (si == nullptr)
        return nullptr;
    // The high four bits ask for PSS and the low four select its parameters; any other high value
    // signs in the key type's usual scheme.
    if ((algorithm & 0xF0) == kQzxPssSigning) {
        // RSASSA-PSS is an RSA signature: any other key would sign in its own
        // scheme under the rsassaPss label.
        if (EVP_PKEY_get_base_id(keyOf(hKey)) != EVP_PKEY_RSA) {
            ERR_raise(ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
            return nullptr;
        }
        const QzxAlgorithmParameters pss = qzxPssParameters(algorithm & 0x0F);
        if (pss.bytes == nullptr) {
            raise(kUnknownDigestType);
            return nullptr;
        }
        // qzxCrypt_RSA_sign reads this identifier back to decide how to pad, so it has to be in
        // place before qzxFinishSigned.
        if (!setSequenceParameter(si->digest_enc_alg, NID_rsassaPss, pss))
            return nullptr;
    } else {
        setKeyTypeAlgorithm(si, hKey);
    }
    if (!qzxAddCertificates(p7.get(), certificate, certs, flags))
        return nullptr;
    // The library creates one digest stream per algorithm listed in p7. That list was filled when
    // the signer was added, so an earlier call would leave the signer without a digest.
    BioPtr chain(PKCS7_dataInit(p7.get(), nullptr));
    if (!chain) {
        raiseNoMemory();
        return nullptr;
    }
    // With no data nothing is written, and the signature then covers the digest of empty content.
    if (length > 0 && BIO_write(chain.get(), data, length) != length)
        return nullptr;
    if (!qzxFinishSigned(p7.get(), chain.get(), si, flags, hKey))
        return nullptr;
    return p7.release();
}

// Makes signed-and-enveloped data: the content is digested in the clear, encrypted for the
// recipients, and then signed with the key handle. All failures free the partly built message.
PKCS7* signEncrypt(X509* certificate, CryptHandle* hKey, STACK_OF(X509) * certs, STACK_OF(X509) * recipients,
                   const EVP_CIPHER* cipher, BIO* data, int flags, int algorithm)
{
    Pkcs7Ptr p7(PKCS7_new());
    if (!p7) {
        raiseNoMemory();
        return nullptr;
    }
    PKCS7_SIGNER_INFO* si = startSigned(p7.get(), NID_pkcs7_signedAndEnveloped, certificate, hKey, algorithm);
    if (si == nullptr)
        return nullptr;
    // Here algorithm only selects the digest; the signature is always labelled and made in the key
    // type's own scheme.
    setKeyTypeAlgorithm(si, hKey);
    if (!qzxAddCertificates(p7.get(), certificate, certs, flags))
        return nullptr;
    if (PKCS7_set_cipher(p7.get(), cipher) != 1) {
        raise(kErrorSettingCipher);
        return nullptr;
    }
    for (int at = 0; at < sk_X509_num(recipients); ++at) {
        if (PKCS7_add_recipient(p7.get(), sk_X509_value(recipients, at)) == nullptr) {
            raise(kErrorAddingRecipient);
            return nullptr;
        }
    }
    // Creating the chain draws the content key and encrypts it for the recipients, so the cipher
    // and the whole recipient list must be set before this.
    BioPtr chain(PKCS7_dataInit(p7.get(), nullptr));
    if (!chain) {
        raiseNoMemory();
        return nullptr;
    }
    // The copy converts line endings unless flags say binary, so the digest covers the converted
    // text. The flush makes the cipher write its last padded block before the content is
    // collected.
    if (SMIME_crlf_copy(data, chain.get(), flags) != 1 || BIO_flush(chain.get()) != 1)
        return nullptr;
    if (!qzxAddSignedAttributes(si, flags))
        return nullptr;
    if (qzx_PKCS7_dataFinal(p7.get(), chain.get(), hKey) != 1) {
        raise(kDataSignError);
        return nullptr;
    }
    return p7.release();
}

// Makes enveloped data from a memory buffer, with either PKCS#1 v1.5 or OAEP key transport. The
// OAEP choice is checked before any object is created.
PKCS7* encrypt(STACK_OF(X509) * recipients, const EVP_CIPHER* cipher, const unsigned char* data, int length,
               int transport)
{
    const bool oaep = (transport & 0xF0) == kQzxOaepTransport;
    const QzxAlgorithmParameters oaepParameters = qzxOaepParameters(transport & 0x0F);
    const EVP_MD* md = oaep ? qzxDigest(static_cast<uint32_t>(transport) & kQzxDigestMask) : nullptr;
    if (oaep && (oaepParameters.bytes == nullptr || md == nullptr)) {
        raise(kUnknownDigestType);
        return nullptr;
    }
    Pkcs7Ptr p7(PKCS7_new());
    if (!p7 || PKCS7_set_type(p7.get(), NID_pkcs7_enveloped) != 1) {
        raiseNoMemory();
        return nullptr;
    }
    if (PKCS7_set_cipher(p7.get(), cipher) != 1) {
        raise(kErrorSettingCipher);
        return nullptr;
    }
    for (int at = 0; at < sk_X509_num(recipients); ++at) {
        PKCS7_RECIP_INFO* ri = PKCS7_add_recipient(p7.get(), sk_X509_value(recipients, at));
        if (ri == nullptr) {
            raise(kErrorAddingRecipient);
            return nullptr;
        }
        // This only relabels the recipient's algorithm. The encryption itself happens in
        // qzx_pkcs7_encode_rinfo, so the digest passed to the chain below has to be the one these
        // parameters name.
        if (oaep && !setSequenceParameter(ri->key_enc_algor, NID_rsaesOaep, oaepParameters))
            return nullptr;
    }
    BioPtr chain(qzx_PKCS7_dataInit(p7.get(), nullptr, oaep ? kQzxOaepPadding : kQzxPkcs1Padding, md));
    if (!chain) {
        raiseNoMemory();
        return nullptr;
    }
    // The flush is needed even for empty input, as it is what makes a padding cipher emit its
    // final block.
    if ((length > 0 && BIO_write(chain.get(), data, length) != length) || BIO_flush(chain.get()) != 1)
        return nullptr;
    // Enveloped data has no signers, so the library's own final step is enough: it moves the
    // encrypted bytes from the memory stream into the message.
    if (PKCS7_dataFinal(p7.get(), chain.get()) != 1) {
        raise(kDataFinalError);
        return nullptr;
    }
    return p7.release();
}

// Decrypts enveloped data into out and answers 1 or 0. Signed-and-enveloped data is refused as the
// wrong type, although qzx_PKCS7_dataDecode can open it.
int decrypt(PKCS7* p7, CryptHandle* hKey, X509* recipient, BIO* out, int flags)
{
    if (p7 == nullptr) {
        raise(kInvalidNullPointer);
        return 0;
    }
    if (!PKCS7_type_is_enveloped(p7)) {
        raise(kWrongContentType);
        return 0;
    }
    BioPtr chain(qzx_PKCS7_dataDecode(p7, hKey, nullptr, recipient));
    if (!chain) {
        raise(kDecryptError);
        return 0;
    }
    if (flags & PKCS7_TEXT) {
        // SMIME_text reads its headers line by line with BIO_gets, which a cipher stream does not
        // offer, so a buffering stream is put on top.
        BIO* buffer = BIO_new(BIO_f_buffer());
        if (buffer == nullptr) {
            raiseNoMemory();
            return 0;
        }
        BIO_push(buffer, chain.release());
        chain.reset(buffer);
        return SMIME_text(chain.get(), out);
    }
    std::vector<unsigned char> piece(4096);
    for (;;) {
        const int got = BIO_read(chain.get(), piece.data(), static_cast<int>(piece.size()));
        // End of data and a read error both end the loop here. The cipher's status below is what
        // tells them apart.
        if (got <= 0)
            break;
        if (BIO_write(out, piece.data(), got) != got)
            return 0;
    }
    // A last block whose padding does not check is a failed decryption,
    // not a shorter content.
    BIO* cipher = BIO_find_type(chain.get(), BIO_TYPE_CIPHER);
    // The pieces read so far have already gone to out by now, so a caller that gets 0 must not
    // treat what out holds as the content.
    if (cipher != nullptr && BIO_get_cipher_status(cipher) != 1) {
        raise(kDecryptError);
        return 0;
    }
    return 1;
}

// Runs a routine that answers a library object so that no exception leaves
// it: a failure answers NULL with a memory failure on the queue.
template <class Body>
auto guarded(Body&& body) noexcept -> decltype(body())
{
    // The empty braces become a null pointer for the routines that make a PKCS7 and 0 for the
    // decrypting one, which is the failure answer in both cases.
    return orvane::guardedEntry(std::forward<Body>(body), [](orvane::EntryFailure) -> decltype(body()) {
        raiseNoMemory();
        return {};
    });
}

} // namespace

// Maps a digest selector to ready-made DER. An unknown selector gives null bytes and zero length,
// which callers must test before use.
QzxAlgorithmParameters qzxPssParameters(int selector)
{
    switch (selector) {
    case QZX_DIGEST_SHA1:
    case QZX_DIGEST_SHA1_ALT: return parameters(ASN1_RSA_PSS_SHA1);
    case QZX_DIGEST_SHA224: return parameters(ASN1_RSA_PSS_SHA224);
    case QZX_DIGEST_SHA256: return parameters(ASN1_RSA_PSS_SHA256);
    case QZX_DIGEST_SHA384: return parameters(ASN1_RSA_PSS_SHA384);
    case QZX_DIGEST_SHA512: return parameters(ASN1_RSA_PSS_SHA512);
    default: return {nullptr, 0};
    }
}

// The OAEP counterpart of qzxPssParameters, with the same answer for an unknown selector. Callers
// that do not want OAEP may ignore the result.
QzxAlgorithmParameters qzxOaepParameters(int selector)
{
    switch (selector) {
    case QZX_DIGEST_SHA1:
    case QZX_DIGEST_SHA1_ALT: return parameters(ASN1_RSA_OAEP_SHA1);
    case QZX_DIGEST_SHA224: return parameters(ASN1_RSA_OAEP_SHA224);
    case QZX_DIGEST_SHA256: return parameters(ASN1_RSA_OAEP_SHA256);
    case QZX_DIGEST_SHA384: return parameters(ASN1_RSA_OAEP_SHA384);
    case QZX_DIGEST_SHA512: return parameters(ASN1_RSA_OAEP_SHA512);
    default: return {nullptr, 0};
    }
}

// contentType = data and, unless told otherwise, the S/MIME capabilities.
bool qzxAddSignedAttributes(PKCS7_SIGNER_INFO* si, int flags)
{
    if (flags & PKCS7_NOATTR)
        return true;
    // A null type makes the library use data as the content type. This attribute also makes the
    // list non-empty, which switches signSignerInfo to signing the attributes.
    if (PKCS7_add_attrib_content_type(si, nullptr) != 1)
        return false;
    if (flags & PKCS7_NOSMIMECAP)
        return true;
    STACK_OF(X509_ALGOR)* capabilities = sk_X509_ALGOR_new_null();
    // The order states the sender's preference, first to last. The number is a key size in bits
    // written as the parameter, as in RC2 with 128, 64 and 40; -1 writes none.
    const bool made = capabilities != nullptr && PKCS7_simple_smimecap(capabilities, NID_des_ede3_cbc, -1) == 1 &&
                      PKCS7_simple_smimecap(capabilities, NID_rc2_cbc, 128) == 1 &&
                      PKCS7_simple_smimecap(capabilities, NID_rc2_cbc, 64) == 1 &&
                      PKCS7_simple_smimecap(capabilities, NID_des_cbc, -1) == 1 &&
                      PKCS7_simple_smimecap(capabilities, NID_rc2_cbc, 40) == 1 &&
                      PKCS7_add_attrib_smimecap(si, capabilities) == 1;
    // The attribute holds an encoding of the list and not the list itself, so it is freed on
    // success too.
    sk_X509_ALGOR_pop_free(capabilities, X509_ALGOR_free);
    return made;
}

// Adds the signer's certificate and then the extra ones. With PKCS7_NOCERTS none are embedded, and
// a verifier has to find the signer's by the issuer and serial in the SignerInfo.
bool qzxAddCertificates(PKCS7* p7, X509* certificate, STACK_OF(X509) * certs, int flags)
{
    if (flags & PKCS7_NOCERTS)
        return true;
    if (PKCS7_add_certificate(p7, certificate) != 1)
        return false;
    // A null certs list counts -1, so passing none is allowed.
    for (int at = 0; at < sk_X509_num(certs); ++at) {
        if (PKCS7_add_certificate(p7, sk_X509_value(certs, at)) != 1)
            return false;
    }
    return true;
}

// Completes signed data once all content has gone through chain. The attributes come first because
// the final step signs them as they stand.
bool qzxFinishSigned(PKCS7* p7, BIO* chain, PKCS7_SIGNER_INFO* si, int flags, CryptHandle* hKey)
{
    if (!qzxAddSignedAttributes(si, flags))
        return false;
    // Detaching drops the content from the message but not from the signature, since the chain's
    // digest streams have already seen it.
    if (flags & PKCS7_DETACHED)
        PKCS7_set_detached(p7, 1);
    if (qzx_PKCS7_dataFinal(p7, chain, hKey) != 1) {
        raise(kDataSignError);
        return false;
    }
    return true;
}

// Tells whether the handle's key fits the certificate's public key, starting with the base type. A
// missing handle, key or public key counts as a mismatch, so later steps can rely on all three.
uint32_t qzxCheckKeyPair(CryptHandle* hKey, EVP_PKEY* publicKey)
{
    if (hKey == nullptr || hKey->object == nullptr || publicKey == nullptr)
        return QZX_KEY_MISMATCH;
    EVP_PKEY* key = keyOf(hKey);
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_get_base_id(publicKey))
        return QZX_KEY_MISMATCH;
    // The modulus and the public exponent together make up an RSA public key, so a difference in
    // either means another key.
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA && (!equalParameter(key, publicKey, OSSL_PKEY_PARAM_RSA_N) ||
                                                      !equalParameter(key, publicKey, OSSL_PKEY_PARAM_RSA_E)))
        return QZX_KEY_MISMATCH;
    return QZX_OK;
}

// Fills in who signs and with which digest. It does not store the key in the SignerInfo, and that
// null pkey is how qzx_PKCS7_dataFinal later recognises a signer it must sign itself.
int qzxCrypt_PKCS7_SIGNER_INFO_set(PKCS7_SIGNER_INFO* si, X509* certificate, CryptHandle* hKey, const EVP_MD* md)
{
    if (ASN1_INTEGER_set(si->version, 1) != 1 ||
        X509_NAME_set(&si->issuer_and_serial->issuer, X509_get_issuer_name(certificate)) != 1)
        return 0;
    // The SignerInfo was created with a serial of its own, which is released before a copy of the
    // certificate's takes its place; the certificate keeps its own.
    ASN1_INTEGER_free(si->issuer_and_serial->serial);
    si->issuer_and_serial->serial = ASN1_INTEGER_dup(X509_get0_serialNumber(certificate));
    if (si->issuer_and_serial->serial == nullptr)
        return 0;
    const bool dsa = EVP_PKEY_get_base_id(keyOf(hKey)) == EVP_PKEY_DSA;
    // A DSA key gets SHA-1 whatever md is. The same identifier then selects the digest stream and
    // the signing digest, so all three agree.
    const int digest = dsa ? NID_sha1 : EVP_MD_get_type(md);
    if (X509_ALGOR_set0(si->digest_alg, OBJ_nid2obj(digest), V_ASN1_NULL, nullptr) != 1)
        return 0;
    // The algorithm itself is still undefined and must be set by the caller before the message is
    // encoded. What counts here is whether a NULL parameter is present, as setKeyTypeAlgorithm
    // reads that.
    return X509_ALGOR_set0(si->digest_enc_alg, OBJ_nid2obj(NID_undef), dsa ? V_ASN1_UNDEF : V_ASN1_NULL, nullptr);
}

// Creates a SignerInfo and adds it to p7, which also lists its digest algorithm in the message.
// After success p7 owns it; on failure it is freed here and null is returned.
PKCS7_SIGNER_INFO* qzxCrypt_PKCS7_add_signature(PKCS7* p7, X509* certificate, CryptHandle* hKey, const EVP_MD* md)
{
    PKCS7_SIGNER_INFO* si = PKCS7_SIGNER_INFO_new();
    if (si == nullptr)
        return nullptr;
    if (qzxCrypt_PKCS7_SIGNER_INFO_set(si, certificate, hKey, md) != 1 || PKCS7_add_signer(p7, si) != 1) {
        PKCS7_SIGNER_INFO_free(si);
        return nullptr;
    }
    return si;
}

// Turns a digest into the block the key type and scheme expect, then has the handle's private
// operation sign it. The scheme comes from the SignerInfo's signature algorithm, the hash from
// type.
int qzxCrypt_RSA_sign(int type, const unsigned char* m, unsigned int mlen, unsigned char* sigret, unsigned int* siglen,
                      const PKCS7_SIGNER_INFO* si, CryptHandle* hKey)
{
    EVP_PKEY* key = keyOf(hKey);
    const bool ec = EVP_PKEY_get_base_id(key) == EVP_PKEY_EC;
    const bool pss = OBJ_obj2nid(si->digest_enc_alg->algorithm) == NID_rsassaPss;
    const int keySize = EVP_PKEY_get_size(key);
    orvane::SecretBytes block;
    uint32_t flags = 0;
    // An rsassaPss label on another kind of key is refused here as well, which covers SignerInfos
    // that did not pass the check in sign.
    if (pss && EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
        return 0;
    if (type == NID_md5_sha1) {
        // This type is an MD5 digest of 16 bytes followed by a SHA-1 digest of 20, so 36 is the
        // only valid length. It is signed without a DigestInfo.
        if (mlen != 36)
            return 0;
        block.assign(m, m + mlen);
    } else if (ec) {
        // ECDSA signs the digest itself: over a DigestInfo no verifier would
        // accept it.
        block.assign(m, m + mlen);
    } else if (pss) {
        const EVP_MD* md = EVP_get_digestbynid(type);
        // The PSS encoding fills the whole modulus length, for example 256 bytes for a 2048-bit
        // key, whatever the digest size.
        block.resize(static_cast<std::size_t>(keySize));
        // The digest serves for the hash and for MGF1, and its size is the salt length: 32 for
        // SHA-256, matching the 0x20 in the parameters written by sign.
        if (md == nullptr || RSA_padding_add_PKCS1_PSS_mgf1(const_cast<RSA*>(EVP_PKEY_get0_RSA(key)), block.data(), m,
                                                            md, md, EVP_MD_get_size(md)) != 1)
            return 0;
        flags = 0x80;
    } else {
        DigestInfoPtr info(X509_SIG_new());
        X509_ALGOR* algorithm = nullptr;
        ASN1_OCTET_STRING* digest = nullptr;
        if (!info)
            return 0;
        X509_SIG_getm(info.get(), &algorithm, &digest);
        ASN1_OBJECT* identifier = OBJ_nid2obj(type);
        // A type without an encodable object identifier has length zero and could not be named in
        // the DigestInfo.
        if (identifier == nullptr || OBJ_length(identifier) == 0 ||
            X509_ALGOR_set0(algorithm, identifier, V_ASN1_NULL, nullptr) != 1 ||
            ASN1_OCTET_STRING_set(digest, m, static_cast<int>(mlen)) != 1)
            return 0;
        unsigned char* der = nullptr;
        const int length = i2d_X509_SIG(info.get(), &der);
        if (length <= 0)
            return 0;
        // The encoding is copied so that the library's buffer can be released at once.
        block.assign(der, der + length);
        OPENSSL_free(der);
    }
    if (block.size() > static_cast<std::size_t>(keySize) + 1) {
        ERR_raise(ERR_LIB_RSA, RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY);
        return 0;
    }
    CryptBlob signature{0, nullptr};
    // The handle's encrypt entry is the private-key operation here, and it allocates the signature
    // blob that is freed below.
    if (keyMethodOf(hKey)->encrypt(hKey, block.data(), static_cast<uint32_t>(block.size()), flags, &signature) !=
        QZX_OK)
        return 0;
    // sigret has no length argument: the caller must provide room for a full signature, as
    // signSignerInfo does with the handle's key size.
    std::memcpy(sigret, signature.data, signature.length);
    *siglen = static_cast<unsigned int>(signature.length);
    orvane::wipe(signature.data, signature.length);
    QZXCryptFreeBlob(&signature);
    return 1;
}

// Encrypts the content key to one recipient's certificate and stores the result in the recipient
// entry. The certificate must be attached to ri, as PKCS7_add_recipient does.
int qzx_pkcs7_encode_rinfo(PKCS7_RECIP_INFO* ri, const unsigned char* key, int keyLength, int padding, const EVP_MD* md)
{
    EVP_PKEY* publicKey = X509_get0_pubkey(ri->cert);
    if (publicKey == nullptr)
        return 0;
    KeyContextPtr context(EVP_PKEY_CTX_new(publicKey, nullptr));
    if (!context || EVP_PKEY_encrypt_init(context.get()) != 1)
        return 0;
    if (padding == kQzxOaepPadding) {
        // The padding mode comes first because the digest settings below are only accepted for
        // OAEP. For any other padding value the context keeps the library's RSA default, PKCS#1
        // v1.5.
        if (EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
            EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), md) != 1 ||
            EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), md) != 1 ||
            EVP_PKEY_CTX_set0_rsa_oaep_label(context.get(), nullptr, 0) != 1) {
            raise(kEncryptionCtrlFailure);
            return 0;
        }
    }
    std::size_t length = 0;
    // The call without an output buffer only asks for the maximum size. The second call stores the
    // actual length, which is what goes into the entry.
    if (EVP_PKEY_encrypt(context.get(), nullptr, &length, key, static_cast<std::size_t>(keyLength)) != 1) {
        raiseNoMemory();
        return 0;
    }
    auto* encrypted = static_cast<unsigned char*>(OPENSSL_malloc(length));
    if (encrypted == nullptr ||
        EVP_PKEY_encrypt(context.get(), encrypted, &length, key, static_cast<std::size_t>(keyLength)) != 1) {
        OPENSSL_free(encrypted);
        raiseNoMemory();
        return 0;
    }
    // The recipient entry owns the buffer from here, so it is not freed on this path.
    ASN1_STRING_set0(ri->enc_key, encrypted, static_cast<int>(length));
    return 1;
}

// Builds the chain that content is written into. For enveloped types the digests sit on top, then
// the cipher, then the data stream, so plaintext is digested before it is encrypted.
BIO* qzx_PKCS7_dataInit(PKCS7* p7, BIO* bio, int padding, const EVP_MD* md)
{
    if (p7 == nullptr) {
        raise(kInvalidNullPointer);
        return nullptr;
    }
    if (p7->d.ptr == nullptr) {
        raise(kNoContent);
        return nullptr;
    }
    // Types without a content key are the library's own work.
    if (PKCS7_type_is_data(p7) || PKCS7_type_is_signed(p7))
        return PKCS7_dataInit(p7, bio);
    EnvelopeParts parts;
    BioPtr chain;
    if (!envelopeParts(p7, parts) || !pushDigests(parts.digests, chain))
        return nullptr;
    PKCS7_ENC_CONTENT* content = parts.content;
    // PKCS7_set_cipher must have been called first, since the content key's length and the IV
    // depend on the cipher.
    if (content->cipher == nullptr) {
        raise(kCipherNotInitialized);
        return nullptr;
    }
    BIO* cipher = cipherStream(content->cipher, content->algorithm, parts.recipients, padding, md);
    if (cipher == nullptr)
        return nullptr;
    append(chain, cipher);
    // A stream passed in by the caller joins the chain only after everything else has succeeded.
    // On failure it is still the caller's; on success freeing the chain frees it.
    BIO* data = bio != nullptr ? bio : emptyStream();
    if (data == nullptr)
        return nullptr;
    append(chain, data);
    return chain.release();
}

// Finishes a message whose content has all been written to bio. The library step stores the
// content first, and the signers that wait for a key handle are signed after it.
int qzx_PKCS7_dataFinal(PKCS7* p7, BIO* bio, CryptHandle* hKey)
{
    if (p7 == nullptr)
        return 0;
    // The library passes over signers that have no pkey, which are the ones handled in the loop
    // below. The digest streams in bio remain usable after it.
    if (PKCS7_dataFinal(p7, bio) != 1)
        return 0;
    // Signers whose signature was made elsewhere need no key.
    STACK_OF(PKCS7_SIGNER_INFO)* infos = signerInfosOf(p7);
    for (int at = 0; at < sk_PKCS7_SIGNER_INFO_num(infos); ++at) {
        PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(infos, at);
        if (si->pkey != nullptr || ASN1_STRING_length(si->enc_digest) > 0)
            continue;
        // The key is demanded only once such a signer turns up, so a null handle is fine for
        // messages that have none.
        if (hKey == nullptr || hKey->object == nullptr || !signSignerInfo(si, bio, hKey))
            return 0;
    }
    return 1;
}

// The exported form of sign: on any failure, including an exception, the caller gets null, and
// otherwise a message it must free.
PKCS7* qzxCrypt_PKCS7_sign(X509* certificate, CryptHandle* hKey, STACK_OF(X509) * certs, const unsigned char* data,
                           int length, int flags, int algorithm)
{
    return guarded([&] { return sign(certificate, hKey, certs, data, length, flags, algorithm); });
}

PKCS7* qzxCrypt_PKCS7_signencrypt(X509* certificate, CryptHandle* hKey, STACK_OF(X509) * certs,
                                  STACK_OF(X509) * recipients, const EVP_CIPHER* cipher, BIO* data, int flags,
                                  int algorithm)
{
    return guarded([&] { return signEncrypt(certificate, hKey, certs, recipients, cipher, data, flags, algorithm); });
}

// The unnamed parameter is accepted and ignored; transport alone chooses the key transport and its
// digest.
PKCS7* qzxCrypt_PKCS7_encrypt(STACK_OF(X509) * recipients, const EVP_CIPHER* cipher, const unsigned char* data,
                              int length, int, int transport)
{
    return guarded([&] { return encrypt(recipients, cipher, data, length, transport); });
}

// Opens a message for reading and returns a chain from which plaintext is read. Data is pulled up
// from the bottom stream through the cipher and then any digests, so the digests again cover the
// plaintext.
BIO* qzx_PKCS7_dataDecode(PKCS7* p7, CryptHandle* hKey, BIO* in, X509* recipient)
{
    if (p7 == nullptr) {
        raise(kInvalidNullPointer);
        return nullptr;
    }
    if (PKCS7_type_is_signed(p7))
        return PKCS7_dataDecode(p7, nullptr, in, nullptr);
    EnvelopeParts parts;
    if (!envelopeParts(p7, parts))
        return nullptr;
    PKCS7_ENC_CONTENT* content = parts.content;
    BioPtr chain;
    const EVP_CIPHER* cipher = EVP_get_cipherbyname(OBJ_nid2sn(OBJ_obj2nid(content->algorithm->algorithm)));
    if (cipher == nullptr) {
        raise(kUnsupportedCipherType);
        return nullptr;
    }
    if (!pushDigests(parts.digests, chain))
        return nullptr;
    // A certificate is required: without one no recipient is tried, and the answer is the same as
    // for a certificate that is not listed.
    PKCS7_RECIP_INFO* ri = recipient != nullptr ? recipientOf(parts.recipients, recipient) : nullptr;
    if (ri == nullptr) {
        raise(kNoRecipientMatches);
        return nullptr;
    }
    if (hKey == nullptr || hKey->object == nullptr)
        return nullptr;
    CryptBlob key{0, nullptr};
    // From a successful call on, the blob holds the content key in the clear and this function has
    // to dispose of it.
    if (!decryptContentKey(ri, hKey, &key))
        return nullptr;
    BIO* stream = decryptStream(cipher, content->algorithm, key);
    // Runs before the stream is tested, so the key is wiped and freed on both outcomes. The cipher
    // context has already taken what it needs.
    orvane::wipe(key.data, key.length);
    QZXCryptFreeBlob(&key);
    if (stream == nullptr)
        return nullptr;
    append(chain, stream);
    // A stream from the caller takes the place of the embedded content, which may then be absent.
    // It joins the chain only at the end, so after a failure it still belongs to the caller.
    BIO* data = in;
    if (data == nullptr) {
        if (content->enc_data == nullptr)
            return nullptr;
        // This stream reads straight from the message, so p7 must stay alive for as long as the
        // returned chain is in use.
        data = contentStream(content->enc_data);
    }
    if (data == nullptr)
        return nullptr;
    append(chain, data);
    return chain.release();
}

// The exported form of decrypt; an exception inside it becomes the answer 0, like any other
// failure.
int qzxCrypt_PKCS7_decrypt(PKCS7* p7, CryptHandle* hKey, X509* recipient, BIO* out, int flags)
{
    return guarded([&] { return decrypt(p7, hKey, recipient, out, flags); });
}
