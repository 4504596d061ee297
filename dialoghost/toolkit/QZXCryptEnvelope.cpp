// CMS enveloped-data for certificate holders (RSA key transport with
// PKCS#1 v1.5 or OAEP, EC key agreement), and envelopes around signed-data.
#include "toolkit/QZXCryptInternal.h"
#include "toolkit/openssl_qzx.h"

#include "orvane/OpenSslPtr.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <utility>

namespace {

using CmsPtr = orvane::OsslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;
using BioPtr = orvane::OsslPtr<BIO, BIO_free>;

// The content cipher of an identifier: 0, 5005 refused, 5004 unknown.
uint32_t contentCipher(uint32_t identifier, const EVP_CIPHER** cipher)
{
    static const char* const kNames[] = {"DES-CBC", "DES-CBC",     "DES-EDE3-CBC", nullptr,
                                         "RC4",     "AES-128-CBC", "AES-192-CBC",  "AES-256-CBC"};
    // Only the low byte counts, so 0x105 selects entry 5, AES-128-CBC. Entry 3 is a deliberate gap
    // and is refused like an index past the end; the order of the table is therefore part of the
    // interface.
    const uint32_t id = identifier & 0xFF;
    if (id >= sizeof kNames / sizeof kNames[0] || kNames[id] == nullptr)
        return QZX_BAD_ARGUMENT;
    *cipher = EVP_get_cipherbyname(kNames[id]);
    return *cipher != nullptr ? static_cast<uint32_t>(QZX_OK) : static_cast<uint32_t>(QZX_NO_ALGORITHM);
}

const EVP_MD* keyEncryptionDigest(uint32_t options)
{
    // Every selector not listed, 0 included, falls back to SHA-1. The digest serves OAEP and the
    // EC key derivation; with PKCS#1 v1.5 it has no effect.
    switch (options & 0x0F) {
    case QZX_DIGEST_SHA224: return EVP_sha224();
    case QZX_DIGEST_SHA256: return EVP_sha256();
    case QZX_DIGEST_SHA384: return EVP_sha384();
    case QZX_DIGEST_SHA512: return EVP_sha512();
    default: return EVP_sha1();
    }
}

// Sets up the key encryption of a recipient just added.
bool setKeyParameters(CMS_RecipientInfo* ri, const EVP_MD* md, bool oaep)
{
    // The context exists because the recipient was added with CMS_KEY_PARAM. Settings made on it
    // take effect when CMS_final encrypts the content key, so they must be in place before that.
    EVP_PKEY_CTX* context = CMS_RecipientInfo_get0_pkey_ctx(ri);
    if (context == nullptr)
        return false;
    // EC recipients are dealt with first, so the OAEP option has no bearing on them and one call
    // can mix RSA and EC certificates.
    if (CMS_RecipientInfo_type(ri) == CMS_RECIPINFO_AGREE)
        return EVP_PKEY_CTX_set_ecdh_kdf_md(context, md) > 0;
    if (!oaep)
        return true;
    // The same digest is used for the OAEP label and for its mask generation.
    return EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING) > 0 &&
           EVP_PKEY_CTX_set_rsa_oaep_md(context, md) > 0 && EVP_PKEY_CTX_set_rsa_mgf1_md(context, md) > 0;
}

uint32_t encrypt(CryptHandle** recipients, uint32_t count, const unsigned char* data, uint32_t length,
                 uint32_t cipherId, uint32_t options, CryptBlob* out)
{
    const EVP_CIPHER* cipher = nullptr;
    if (const uint32_t result = contentCipher(cipherId, &cipher))
        return result;
    // Every element must be a certificate handle before anything is made.
    for (uint32_t at = 0; at < count; ++at)
        QZX_REQUIRE_HANDLE(recipients[at], QZX_KIND_CERTIFICATE, "hCert");
    // CMS_PARTIAL leaves the structure open so that recipients can still be added; CMS_final
    // completes it further down. No recipients or content are given yet.
    CmsPtr cms(CMS_encrypt(nullptr, nullptr, cipher, CMS_BINARY | CMS_PARTIAL));
    if (!cms)
        return QZX_ENCRYPT_FAILED;
    const EVP_MD* md = keyEncryptionDigest(options);
    // The whole upper nibble must equal 4: 0x42 selects OAEP with digest selector 2, while 0x50
    // does not select OAEP.
    const bool oaep = (options & 0xF0) == 0x40;
    int added = 0;
    for (uint32_t at = 0; at < count; ++at) {
        CMS_RecipientInfo* ri =
            CMS_add1_recipient_cert(cms.get(), static_cast<X509*>(recipients[at]->object), CMS_BINARY | CMS_KEY_PARAM);
        if (ri == nullptr) {
            // A certificate that cannot be added is left out.
            ERR_clear_error();
            continue;
        }
        // Unlike a certificate that cannot be added, this ends the whole call: the recipient is
        // already in the structure and would otherwise stay there with the wrong parameters.
        if (!setKeyParameters(ri, md, oaep)) {
            ERR_clear_error();
            return QZX_ENCRYPT_FAILED;
        }
        ++added;
    }
    // An envelope nobody can open is no success.
    if (added == 0)
        return QZX_ENCRYPT_FAILED;
    BioPtr content(BIO_new_mem_buf(data != nullptr ? data : reinterpret_cast<const unsigned char*>(""),
                                   static_cast<int>(data != nullptr ? length : 0)));
    if (!content || CMS_final(cms.get(), content.get(), nullptr, CMS_BINARY) != 1) {
        ERR_clear_error();
        return QZX_ENCRYPT_FAILED;
    }
    unsigned char* der = nullptr;
    // Given a null pointer, i2d allocates the buffer itself, so it has to be freed with
    // OPENSSL_free after delivery, whatever the delivery returned.
    const int size = i2d_CMS_ContentInfo(cms.get(), &der);
    if (size <= 0)
        return QZX_BAD_ENCODING;
    const uint32_t result = qzxDeliver(out, der, static_cast<std::size_t>(size), TooSmall::StoreNeeded, 0);
    OPENSSL_free(der);
    return result;
}

// The code of a failed decryption's last library error.
uint32_t decryptFailure()
{
    // Reads the newest queue entry, then empties the queue so that nothing leaks into a later
    // call. Missing content gets a code of its own and no trace line.
    const unsigned long error = ERR_get_last_error();
    ERR_clear_error();
    const int reason = ERR_GET_REASON(error);
    if (ERR_GET_LIB(error) == ERR_LIB_CMS && reason == CMS_R_NO_CONTENT)
        return QZX_BAD_CERTIFICATE;
    QZX_TRACE("CMS_decrypt %d", reason);
    return QZX_DECRYPT_FAILED;
}

uint32_t decrypt(CryptHandle* hCert, CryptHandle* hKey, const unsigned char* envelope, uint32_t length, CryptBlob* out)
{
    // d2i advances the pointer it is given, so it works on a copy.
    const unsigned char* cursor = envelope;
    CmsPtr cms(envelope != nullptr ? d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(length)) : nullptr);
    if (!cms) {
        ERR_clear_error();
        return QZX_BAD_PKCS7;
    }
    X509* certificate = nullptr;
    // The certificate is optional. If given, it must match the private key, and CMS_decrypt uses
    // it to find the recipient entry; without it, OpenSSL tries the key against the possible
    // recipients.
    if (hCert != nullptr) {
        QZX_REQUIRE_HANDLE(hCert, QZX_KIND_CERTIFICATE, "hCert");
        certificate = static_cast<X509*>(hCert->object);
        EVP_PKEY* publicKey = X509_get0_pubkey(certificate);
        if (publicKey == nullptr)
            return QZX_GENERAL;
        if (qzxCheckKeyPair(hKey, publicKey) != QZX_OK)
            return QZX_KEY_MISMATCH;
    }
    BioPtr sink(BIO_new(BIO_s_mem()));
    if (!sink)
        return QZX_NO_MEMORY;
    ERR_clear_error();
    if (CMS_decrypt(cms.get(), static_cast<EVP_PKEY*>(hKey->object), certificate, nullptr, sink.get(), CMS_BINARY) != 1)
        return decryptFailure();
    char* bytes = nullptr;
    // The bytes still belong to sink, which must therefore outlive the delivery.
    const long size = BIO_get_mem_data(sink.get(), &bytes);
    return qzxDeliver(out, bytes, static_cast<std::size_t>(size), TooSmall::StoreNeeded, 1);
}

// A toolkit handle or blob released when the call ends.
struct OwnedHandle {
    CryptHandle* h = nullptr;
    ~OwnedHandle() { QZXCryptFreeHandle(h); }
};
struct OwnedBlob {
    CryptBlob b{0, nullptr};
    ~OwnedBlob() { QZXCryptFreeBlob(&b); }
};

} // namespace

uint32_t QZXCrypt_Encrypt(CryptHandle** recipients, uint32_t count, const unsigned char* data, uint32_t length,
                          uint32_t cipher, uint32_t options, CryptBlob* out)
{
    if (out == nullptr || (recipients == nullptr && count > 0))
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    return qzxGuarded([&] { return encrypt(recipients, count, data, length, cipher, options, out); });
}

uint32_t QZXCrypt_Decrypt(CryptHandle* hCert, CryptHandle* hKey, const unsigned char* envelope, uint32_t length, int,
                          CryptBlob* out)
{
    QZX_REQUIRE_HANDLE(hKey, QZX_KIND_PRIVATE_KEY, "hKey");
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    return qzxGuarded([&] { return decrypt(hCert, hKey, envelope, length, out); });
}

uint32_t QZXCrypt_SignAndEncrypt(CryptHandle* hCert, CryptHandle* hKey, CryptHandle* recipient, CryptHandle* hStore,
                                 const unsigned char* data, uint32_t length, uint32_t flags, uint32_t digest,
                                 CryptBlob* out)
{
    return qzxGuarded([&]() -> uint32_t {
        OwnedHandle signedData;
        // The detached and no-certificates bits are cleared because the envelope must carry the
        // content and the signer's certificate itself: QZXCrypt_DecryptAndVerify passes no
        // separate content when it verifies.
        const uint32_t signFlags = flags & ~static_cast<uint32_t>(QZX_SIGN_DETACHED | QZX_SIGN_NO_CERTS);
        if (const uint32_t result = QZXCrypt_Sign(hCert, hKey, hStore, data, length, signFlags, digest, &signedData.h))
            return result;
        OwnedBlob der;
        if (const uint32_t result = QZXCrypt_EncodeObject(signedData.h, QZX_KIND_PKCS7, &der.b, 0, nullptr))
            return result;
        // The low byte of flags doubles as the cipher identifier, so a low byte of 7 means
        // AES-256-CBC. Options of 0 mean PKCS#1 v1.5 for an RSA recipient and SHA-1 in the key
        // derivation for an EC one.
        return QZXCrypt_Encrypt(&recipient, 1, der.b.data, static_cast<uint32_t>(der.b.length), flags & 0xFF, 0, out);
    });
}

uint32_t QZXCrypt_DecryptAndVerify(CryptHandle* hStore, CryptHandle* hCert, CryptHandle* hKey,
                                   const unsigned char* envelope, uint32_t length, int, uint32_t flags, CryptBlob* out,
                                   CryptHandle** signerCert)
{
    // Undoes QZXCrypt_SignAndEncrypt in reverse: decrypt, decode the inner signed-data, verify,
    // then extract. The content is written to out only after verification succeeded, so these
    // steps must keep their order.
    return qzxGuarded([&]() -> uint32_t {
        OwnedBlob inner;
        if (const uint32_t result = QZXCrypt_Decrypt(hCert, hKey, envelope, length, 0, &inner.b))
            return result;
        OwnedHandle signedData;
        if (const uint32_t result = QZXCrypt_DecodeObject(&signedData.h, QZX_KIND_PKCS7, inner.b.data,
                                                          static_cast<uint32_t>(inner.b.length), 0, nullptr))
            return result;
        if (const uint32_t result =
                QZXCrypt_Verify(hStore, signedData.h, nullptr, 0, nullptr, 0, flags, 0, nullptr, signerCert))
            return result;
        if (const uint32_t result = QZXCrypt_PKCS7GetContent(signedData.h, out)) {
            // Verification may already have handed out the signer's certificate. It is taken back
            // and the caller's pointer cleared, so a failed call leaves no handle to release.
            if (signerCert != nullptr)
                QZXCryptFreeHandle(std::exchange(*signerCert, nullptr));
            return result;
        }
        return QZX_OK;
    });
}
