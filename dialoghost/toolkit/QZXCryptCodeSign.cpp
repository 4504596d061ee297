// Code signing, signed-data wrapped around a signature made elsewhere, and
// the DigestInfo such a signer signs.
#include "toolkit/QZCryptASN1.h"
#include "toolkit/QZCryptCert.h"
#include "toolkit/QZCryptCoder.h"
#include "toolkit/QZXCryptInternal.h"
#include "toolkit/openssl_qzx.h"

#include "orvane/OpenSslPtr.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstring>
#include <utility>

namespace {

using Pkcs7Ptr = orvane::OsslPtr<PKCS7, PKCS7_free>;
using BioPtr = orvane::OsslPtr<BIO, BIO_free_all>;
using SignerInfoPtr = orvane::OsslPtr<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>;
using SigPtr = orvane::OsslPtr<X509_SIG, X509_SIG_free>;

// PKCS#7 reasons this unit raises.
enum {
    // Stands for any failed building step here, not just exhausted memory: a short write of the
    // content raises it too.
    kMallocFailure = 65,
    kAddSignatureError = 124,
    kKeyDoesNotMatch = 127,
};

// The codesign function puts this identifier into the signer's contentType signed attribute before
// qzxFinishSigned runs.
constexpr const char* kIndirectData = "1.3.6.1.4.1.311.2.1.4";
// The statement type, the software publishing and the Opus info
// identifiers of code signing.
constexpr const char* kCodeSigningIdentifiers[] = {"1.3.6.1.4.1.311.2.1.11", "1.3.6.1.4.1.311.15.1",
                                                   "1.3.6.1.4.1.311.2.1.12"};

// PKCS7_BINARY keeps OpenSSL from translating line endings, and PKCS7_DETACHED asks for a result
// without the signed bytes inside.
constexpr int kCodeSignFlags = PKCS7_BINARY | PKCS7_NOATTR | PKCS7_DETACHED;
// This and kNoCertificateFlag are bits of the caller's flags word, not OpenSSL's. wrapSignature
// translates them: 0x4100 sets both, giving PKCS7_DETACHED for the finish and PKCS7_NOCERTS for
// the certificates.
constexpr uint32_t kDetachedFlag = 0x4000;
constexpr uint32_t kNoCertificateFlag = 0x100;

// Leaves the reason on the OpenSSL error queue, because the signing functions themselves return
// just a null pointer. ERR_raise records its own source position, so each reason appears to come
// from here and the number alone tells the failures apart.
void raise(int reason)
{
    ERR_raise(ERR_LIB_PKCS7, reason);
}

bool registerCodeSigningIdentifiers()
{
    // Stops at the first identifier that cannot be registered, leaving those after it
    // unregistered.
    for (const char* oid : kCodeSigningIdentifiers) {
        if (qzxRegisterOid(oid) == NID_undef)
            return false;
    }
    return true;
}

// The identifier of the key's type with a NULL parameter.
bool setKeyAlgorithm(X509_ALGOR* algorithm, const EVP_PKEY* key)
{
    // An RSA key, for example, gives rsaEncryption with an explicit NULL. The identifier names the
    // key type alone; the digest is named separately in digest_alg.
    return X509_ALGOR_set0(algorithm, OBJ_nid2obj(EVP_PKEY_get_base_id(key)), V_ASN1_NULL, nullptr) == 1;
}

// Copies everything the data stream holds into the content stream.
bool copyStream(BIO* from, BIO* to)
{
    // Data passes through in pieces of up to 4096 bytes, so 10000 bytes take writes of 4096, 4096
    // and 1808. A short write fails the copy, since the content stream must have received the
    // whole piece before the signature is finished.
    unsigned char piece[4096];
    for (;;) {
        const int got = BIO_read(from, piece, sizeof piece);
        if (got <= 0)
            return true;
        if (BIO_write(to, piece, got) != got)
            return false;
    }
}

// Builds the signed-data in a fixed order: check the key, create the structure, add the signer and
// its attribute, add certificates, feed the content, then finish. The content has to go through
// the chain before qzxFinishSigned, which is handed that same chain. The caller owns the result;
// on every failure the unfinished structure is freed and null comes back.
PKCS7* codesign(X509* certificate, CryptHandle* hKey, STACK_OF(X509) * certs, BIO* data, int flags)
{
    const EVP_PKEY* publicKey = X509_get0_pubkey(certificate);
    if (publicKey == nullptr)
        return nullptr;
    // Checked before anything is built, so a key that does not belong to the certificate costs no
    // cleanup. The public key is borrowed from the certificate and must not be freed here.
    if (qzxCheckKeyPair(hKey, const_cast<EVP_PKEY*>(publicKey)) != QZX_OK) {
        raise(kKeyDoesNotMatch);
        return nullptr;
    }
    Pkcs7Ptr p7(PKCS7_new());
    if (!p7 || PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1 || PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1) {
        raise(kMallocFailure);
        return nullptr;
    }
    // Registered once: OpenSSL refuses an identifier it knows already.
    static const bool registered = registerCodeSigningIdentifiers();
    (void)registered;
    PKCS7_SIGNER_INFO* si = qzxCrypt_PKCS7_add_signature(p7.get(), certificate, hKey, EVP_md5());
    // Overwrites the signature algorithm of the new signer with the plain key type, the same form
    // that signerInfoOf writes. The signer is reached through si but is not freed here.
    if (si == nullptr || !setKeyAlgorithm(si->digest_enc_alg, publicKey)) {
        raise(kAddSignatureError);
        return nullptr;
    }
    // The 1 makes OpenSSL accept just the dotted number, with no lookup by name. Once the
    // attribute is added it owns the object, so it is freed on the failure path alone; freeing
    // null is harmless when the conversion itself failed.
    ASN1_OBJECT* indirect = OBJ_txt2obj(kIndirectData, 1);
    if (indirect == nullptr || PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT, indirect) != 1) {
        ASN1_OBJECT_free(indirect);
        raise(kMallocFailure);
        return nullptr;
    }
    if (!qzxAddCertificates(p7.get(), certificate, certs, flags)) {
        raise(kMallocFailure);
        return nullptr;
    }
    BioPtr chain(qzx_PKCS7_dataInit(p7.get(), nullptr, 0, nullptr));
    if (!chain || !copyStream(data, chain.get())) {
        raise(kMallocFailure);
        return nullptr;
    }
    // contentType = data replaces the indirect-data type unless told otherwise.
    if (!qzxFinishSigned(p7.get(), chain.get(), si, flags, hKey))
        return nullptr;
    return p7.release();
}

// Takes p7 by value, so it is freed here if no handle can be made. Only after the handle exists is
// the pointer released, because from then on the handle holds it; releasing earlier would leak on
// failure, and not releasing would leave the handle with a dangling pointer.
uint32_t pkcs7Handle(Pkcs7Ptr p7, CryptHandle** out)
{
    if (const uint32_t result = qzxCryptCreateHandle(out, QZX_KIND_PKCS7, p7.get(), qzxCryptASN1PKCS7Method(), nullptr))
        return result;
    p7.release();
    return QZX_OK;
}

uint32_t codeSignHash(CryptHandle* hCert, CryptHandle* hKey, CryptHandle* hStore, const unsigned char* data,
                      uint32_t length, const char* programName, const char* url, CryptHandle** out)
{
    // Null data means empty content whatever the length says. The empty literal is there because
    // BIO_new_mem_buf refuses a null buffer. The stream reads the caller's bytes in place, so they
    // must stay valid until signing is over.
    BioPtr stream(BIO_new_mem_buf(data != nullptr ? data : reinterpret_cast<const unsigned char*>(""),
                                  static_cast<int>(data != nullptr ? length : 0)));
    if (!stream)
        return QZX_NO_MEMORY;
    // Borrowed from the handle, which keeps ownership; the chain collected below is owned by this
    // function and freed when it returns.
    auto* certificate = static_cast<X509*>(hCert->object);
    QzxCertListPtr chain;
    if (const uint32_t result = qzxSignerChain(hStore, certificate, chain))
        return result;
    // Errors left by earlier calls on this thread would otherwise still be queued when
    // qzxSigningFailureCode is asked for a result.
    ERR_clear_error();
    Pkcs7Ptr p7(
        qzxCrypt_PKCS7_codesign(certificate, hKey, chain.get(), stream.get(), programName, url, 0, kCodeSignFlags));
    if (!p7)
        return qzxSigningFailureCode();
    return pkcs7Handle(std::move(p7), out);
}

// A SignerInfo carrying the signature as given: version 1, the
// certificate's issuer and serial, digest and key type with NULL
// parameters.
PKCS7_SIGNER_INFO* signerInfoOf(X509* certificate, const EVP_MD* md, const unsigned char* signature,
                                uint32_t signatureLength)
{
    const EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (key == nullptr)
        return nullptr;
    // Held by the smart pointer until every field is filled, so any early return frees the
    // half-built structure.
    SignerInfoPtr si(PKCS7_SIGNER_INFO_new());
    if (!si || ASN1_INTEGER_set(si->version, 1) != 1 ||
        X509_NAME_set(&si->issuer_and_serial->issuer, X509_get_issuer_name(certificate)) != 1)
        return nullptr;
    // A new signer info already contains an empty serial, which would leak if simply overwritten.
    // The certificate's own serial is only borrowed, hence the duplicate. If duplication fails the
    // field is null, which the free function accepts.
    ASN1_INTEGER_free(si->issuer_and_serial->serial);
    si->issuer_and_serial->serial = ASN1_INTEGER_dup(X509_get0_serialNumber(certificate));
    if (si->issuer_and_serial->serial == nullptr ||
        ASN1_OCTET_STRING_set(si->enc_digest, signature, static_cast<int>(signatureLength)) != 1 ||
        X509_ALGOR_set0(si->digest_alg, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr) != 1 ||
        !setKeyAlgorithm(si->digest_enc_alg, key))
        return nullptr;
    return si.release();
}

// Wraps a finished signature instead of making one: signerInfoOf stores the given bytes, and
// qzxFinishSigned gets a null key. The selector must name the digest the signature was made with,
// because it becomes the signer's digest algorithm.
PKCS7* wrapSignature(const unsigned char* signature, uint32_t signatureLength, X509* certificate,
                     const unsigned char* content, uint32_t contentLength, uint32_t flags, uint32_t selector)
{
    Pkcs7Ptr p7(PKCS7_new());
    if (!p7 || PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1 || PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1) {
        raise(kMallocFailure);
        return nullptr;
    }
    // The range is tested before the lookup, so an out-of-range selector and one without a digest
    // end in the same error.
    const EVP_MD* md = selector <= kQzxMaxDigest ? qzxDigest(selector) : nullptr;
    if (md == nullptr) {
        ERR_raise(ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM);
        return nullptr;
    }
    // PKCS7_add_signer takes ownership only when it succeeds, so the pointer is released after the
    // call and not before. It also enters the signer's digest into the structure's list of
    // digests, which is why signerInfoOf must have set digest_alg by then.
    SignerInfoPtr si(signerInfoOf(certificate, md, signature, signatureLength));
    if (!si || PKCS7_add_signer(p7.get(), si.get()) != 1) {
        raise(kAddSignatureError);
        return nullptr;
    }
    // Still valid after the release, as p7 now owns it; it must not be used once p7 is gone.
    PKCS7_SIGNER_INFO* signer = si.release();
    // No further chain is passed, so the signer's certificate is the only one offered for
    // embedding.
    if (!qzxAddCertificates(p7.get(), certificate, nullptr, (flags & kNoCertificateFlag) ? PKCS7_NOCERTS : 0)) {
        raise(kMallocFailure);
        return nullptr;
    }
    BioPtr chain(qzx_PKCS7_dataInit(p7.get(), nullptr, 0, nullptr));
    // With a contentLength of 0 nothing is written, so content may then be null.
    if (!chain || (contentLength > 0 && BIO_write(chain.get(), content, static_cast<int>(contentLength)) !=
                                            static_cast<int>(contentLength))) {
        raise(kMallocFailure);
        return nullptr;
    }
    // No signed attributes, and no key: the signature is there already.
    const int finish = PKCS7_NOATTR | ((flags & kDetachedFlag) ? PKCS7_DETACHED : 0);
    if (!qzxFinishSigned(p7.get(), chain.get(), signer, finish, nullptr))
        return nullptr;
    return p7.release();
}

uint32_t encodeDigestInfo(const unsigned char* digest, uint32_t digestLength, uint32_t selector, unsigned char** out,
                          uint32_t* length)
{
    const EVP_MD* md = qzxDigest(selector);
    if (md == nullptr)
        return QZX_GENERAL;
    SigPtr sig(X509_SIG_new());
    if (!sig)
        return QZX_NO_MEMORY;
    // Both pointers lead into sig and are filled in place; they must not be freed separately.
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* value = nullptr;
    X509_SIG_getm(sig.get(), &algorithm, &value);
    if (X509_ALGOR_set0(algorithm, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr) != 1)
        return QZX_GENERAL;
    if (ASN1_OCTET_STRING_set(value, digest, static_cast<int>(digestLength)) != 1)
        return QZX_NO_MEMORY;
    // The first pass only measures. A 32-byte SHA-256 digest gives 51 bytes: 19 for the headers
    // and algorithm, then the digest.
    const int size = i2d_X509_SIG(sig.get(), nullptr);
    if (size <= 0)
        return QZX_GENERAL;
    // One spare zeroed byte follows the encoding, so 51 bytes get a 52-byte block, but the
    // reported length leaves it out. The caller owns the block, which comes from OpenSSL's
    // allocator and must go back through OPENSSL_free.
    auto* buffer = static_cast<unsigned char*>(OPENSSL_zalloc(static_cast<std::size_t>(size) + 1));
    if (buffer == nullptr)
        return QZX_NO_MEMORY;
    // i2d moves the pointer it is given past the end of its output, so a copy is passed and buffer
    // keeps the start.
    unsigned char* cursor = buffer;
    i2d_X509_SIG(sig.get(), &cursor);
    *out = buffer;
    *length = static_cast<uint32_t>(size);
    return QZX_OK;
}

} // namespace

PKCS7* qzxCrypt_PKCS7_codesign(X509* certificate, CryptHandle* hKey, STACK_OF(X509) * certs, BIO* data, const char*,
                               const char*, int, int flags)
{
    if (certificate == nullptr || data == nullptr)
        return nullptr;
    return codesign(certificate, hKey, certs, data, flags);
}

uint32_t QZXCrypt_CodeSignHash(CryptHandle* hCert, CryptHandle* hKey, CryptHandle* hStore, const unsigned char* data,
                               uint32_t length, int, const char* programName, const char* url, int, CryptHandle** out)
{
    QZX_REQUIRE_HANDLE(hStore, QZX_KIND_STORE, "hStore");
    QZX_REQUIRE_HANDLE(hCert, QZX_KIND_CERTIFICATE, "hCert");
    QZX_REQUIRE_HANDLE(hKey, QZX_KIND_PRIVATE_KEY, "hKey");
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    return qzxGuarded([&] { return codeSignHash(hCert, hKey, hStore, data, length, programName, url, out); });
}

uint32_t qzxCrypt_GeneratePKCS7WithHandle(const unsigned char* signature, uint32_t signatureLength, CryptHandle* hCert,
                                          const unsigned char* content, uint32_t contentLength, uint32_t flags,
                                          uint32_t selector, CryptHandle** out)
{
    QZX_REQUIRE_HANDLE(hCert, QZX_KIND_CERTIFICATE, "hCert");
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    return qzxGuarded([&]() -> uint32_t {
        ERR_clear_error();
        Pkcs7Ptr p7(wrapSignature(signature, signatureLength, static_cast<X509*>(hCert->object), content, contentLength,
                                  flags, selector & kQzxDigestMask));
        if (!p7)
            return qzxSigningFailureCode();
        return pkcs7Handle(std::move(p7), out);
    });
}

uint32_t qzxCrypt_GeneratePKCS7(const unsigned char* signature, uint32_t signatureLength,
                                const unsigned char* certificate, uint32_t certificateLength,
                                const unsigned char* content, uint32_t contentLength, uint32_t flags, uint32_t selector,
                                CryptHandle** out)
{
    if (certificate == nullptr)
        return QZX_BAD_ARGUMENT;
    // The same parameter accepts PEM or DER; the look of the bytes decides which form the decoder
    // is told to expect.
    const bool pem = qzxLooksArmoured(std::string_view(reinterpret_cast<const char*>(certificate), certificateLength));
    CryptHandle* decoded = nullptr;
    if (const uint32_t result = QZXCrypt_DecodeObject(&decoded, QZX_KIND_CERTIFICATE, certificate, certificateLength,
                                                      pem ? QZX_PEM_IN : 0, nullptr))
        return result;
    const uint32_t result = qzxCrypt_GeneratePKCS7WithHandle(signature, signatureLength, decoded, content,
                                                             contentLength, flags, selector, out);
    // The decoded certificate is a temporary of this call and is released whether or not wrapping
    // succeeded, so the result is kept aside first.
    QZXCryptFreeHandle(decoded);
    return result;
}

uint32_t qzxCrypt_Encode_X509_SIG(const unsigned char* digest, uint32_t digestLength, uint32_t selector,
                                  unsigned char** out, uint32_t* length)
{
    // The selector is compared unmasked here, unlike in qzxCrypt_GeneratePKCS7WithHandle, so extra
    // bits above the digest number are refused.
    if (selector > kQzxMaxDigest || digest == nullptr || out == nullptr || length == nullptr)
        return QZX_BAD_ARGUMENT;
    return qzxGuarded([&] { return encodeDigestInfo(digest, digestLength, selector, out, length); });
}
