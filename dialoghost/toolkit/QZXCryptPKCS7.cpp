// Readers of a PKCS#7 object: its SignerInfos, a signer's certificate,
// signature value and digest algorithm, the embedded content and the
// certificate list.
#include "toolkit/QZCryptASN1.h"
#include "toolkit/QZCryptCert.h"
#include "toolkit/QZXCryptInternal.h"

#include "orvane/OpenSslPtr.h"

#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include <cstring>

namespace {

using Pkcs7Ptr = orvane::OsslPtr<PKCS7, PKCS7_free>;
using SignerInfoPtr = orvane::OsslPtr<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>;
using CertPtr = orvane::OsslPtr<X509, X509_free>;

// Frees the stack and leaves the certificates alone: PKCS7_get0_signers hands out borrowed
// pointers, so freeing them here would take away references the PKCS#7 still holds.
void freeSigners(STACK_OF(X509) * list)
{
    sk_X509_free(list);
}
using SignersPtr = orvane::OsslPtr<STACK_OF(X509), freeSigners>;

// The cast is unchecked, so callers first test the handle with QZX_REQUIRE_HANDLE for
// QZX_KIND_PKCS7. The object stays owned by the handle.
PKCS7* pkcs7Of(const CryptHandle* handle)
{
    return static_cast<PKCS7*>(handle->object);
}

bool signedOrEnveloped(const PKCS7* p7)
{
    return PKCS7_type_is_signed(p7) || PKCS7_type_is_signedAndEnveloped(p7);
}

// The SignerInfo at index of a signed or signed-and-enveloped data; NULL
// for other types or an index outside the list.
PKCS7_SIGNER_INFO* signerInfoAt(PKCS7* p7, int index)
{
    if (!signedOrEnveloped(p7))
        return nullptr;
    // A negative index, an index past the end and a missing list give NULL here, so no range check
    // is needed before it.
    return sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), index);
}

// The certificate list of a signed or signed-and-enveloped data.
STACK_OF(X509) * certificatesOf(const PKCS7* p7)
{
    // d is a union, so the type decides which member may be read. The list returned still belongs
    // to the PKCS#7 and may be NULL.
    if (PKCS7_type_is_signed(p7))
        return p7->d.sign != nullptr ? p7->d.sign->cert : nullptr;
    if (PKCS7_type_is_signedAndEnveloped(p7))
        return p7->d.signed_and_enveloped != nullptr ? p7->d.signed_and_enveloped->cert : nullptr;
    return nullptr;
}

// A SignerInfo handle over a copy of the SignerInfo.
uint32_t copySignerInfo(PKCS7_SIGNER_INFO* si, CryptHandle** out)
{
    PKCS7_SIGNER_INFO* copied = nullptr;
    if (const uint32_t result = qzxCopySignerInfo(si, &copied))
        return result;
    // Owns the copy until the handle exists, so a failure to make the handle frees it. The release
    // below passes it to the handle.
    SignerInfoPtr copy(copied);
    if (const uint32_t result =
            qzxCryptCreateHandle(out, QZX_KIND_SIGNER_INFO, copy.get(), qzxCryptASN1SignerInfoMethod(), nullptr))
        return result;
    copy.release();
    return QZX_OK;
}

// A certificates-only signed-data: inner content type data, no content.
uint32_t certChain(STACK_OF(X509) * certificates, CryptHandle** out)
{
    Pkcs7Ptr chain(PKCS7_new());
    if (!chain)
        return QZX_NO_MEMORY;
    if (PKCS7_set_type(chain.get(), NID_pkcs7_signed) != 1 || PKCS7_content_new(chain.get(), NID_pkcs7_data) != 1)
        return QZX_NO_MEMORY;
    // Drops the empty octet string that PKCS7_content_new put in, so the encoding names the data
    // type without a content. The inner content must exist before this call.
    PKCS7_set_detached(chain.get(), 1);
    for (int at = 0; at < sk_X509_num(certificates); ++at) {
        if (PKCS7_add_certificate(chain.get(), sk_X509_value(certificates, at)) != 1)
            return QZX_NO_MEMORY;
    }
    if (const uint32_t result =
            qzxCryptCreateHandle(out, QZX_KIND_PKCS7, chain.get(), qzxCryptASN1PKCS7Method(), nullptr))
        return result;
    chain.release();
    return QZX_OK;
}

} // namespace

// Shares the certificate rather than copying it: the added reference belongs to the new handle and
// the caller keeps its own. If the handle cannot be made, the added reference is given back.
uint32_t qzxCertificateHandle(X509* certificate, CryptHandle** out)
{
    if (X509_up_ref(certificate) != 1)
        return QZX_NO_MEMORY;
    CertPtr reference(certificate);
    if (const uint32_t result =
            qzxCryptCreateHandle(out, QZX_KIND_CERTIFICATE, certificate, qzxCryptASN1CertificateMethod(), nullptr))
        return result;
    reference.release();
    return QZX_OK;
}

// Copies by encoding to DER and parsing again, as a SignerInfo has no reference count to share.
// What is outside the encoding, such as a private key attached for signing, does not come along.
// The caller owns the copy; out is written on success alone.
uint32_t qzxCopySignerInfo(PKCS7_SIGNER_INFO* si, PKCS7_SIGNER_INFO** out)
{
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7_SIGNER_INFO(si, &der);
    if (length <= 0)
        return length == 0 ? QZX_BAD_ENCODING : QZX_NO_MEMORY;
    // d2i moves the pointer it is given, so it gets a second one and der still points at the start
    // for OPENSSL_free.
    const unsigned char* cursor = der;
    PKCS7_SIGNER_INFO* copy = d2i_PKCS7_SIGNER_INFO(nullptr, &cursor, length);
    OPENSSL_free(der);
    if (copy == nullptr)
        return QZX_BAD_ENCODING;
    *out = copy;
    return QZX_OK;
}

uint32_t QZXCrypt_PKCS7GetSignerInfoCount(CryptHandle* hSignature, int32_t* count)
{
    QZX_REQUIRE_HANDLE(hSignature, QZX_KIND_PKCS7, "hSignature");
    if (count == nullptr)
        return QZX_BAD_ARGUMENT;
    return qzxGuarded([&]() -> uint32_t {
        // A type without SignerInfos has no list and counts as -1, while a signed-data with an
        // empty list counts as 0.
        STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(pkcs7Of(hSignature));
        *count = infos != nullptr ? sk_PKCS7_SIGNER_INFO_num(infos) : -1;
        return QZX_OK;
    });
}

uint32_t QZXCrypt_PKCS7GetSignerInfo(CryptHandle* hSignature, int index, CryptHandle** out)
{
    QZX_REQUIRE_HANDLE(hSignature, QZX_KIND_PKCS7, "hSignature");
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    return qzxGuarded([&]() -> uint32_t {
        PKCS7_SIGNER_INFO* si = signerInfoAt(pkcs7Of(hSignature), index);
        if (si == nullptr)
            return QZX_NO_SIGNER_INFO;
        return copySignerInfo(si, out);
    });
}

uint32_t QZXCrypt_PKCS7GetSignerCertificate(CryptHandle* hSignature, int index, CryptHandle** out)
{
    QZX_REQUIRE_HANDLE(hSignature, QZX_KIND_PKCS7, "hSignature");
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    return qzxGuarded([&]() -> uint32_t {
        PKCS7* p7 = pkcs7Of(hSignature);
        // Plain signed-data is required here; signed-and-enveloped data, which
        // QZXCrypt_PKCS7GetSignerInfo accepts, is refused.
        if (!PKCS7_type_is_signed(p7))
            return QZX_BAD_PKCS7;
        // Finds the certificate of each SignerInfo by issuer and serial number among the embedded
        // ones, in SignerInfo order. One missing certificate makes the whole call give NULL: with
        // two signers and the second's certificate absent, index 0 fails as well.
        SignersPtr signers(PKCS7_get0_signers(p7, nullptr, 0));
        X509* signer = signers ? sk_X509_value(signers.get(), index) : nullptr;
        if (signer == nullptr)
            return QZX_BAD_PKCS7;
        return qzxCertificateHandle(signer, out);
    });
}

uint32_t QZXCrypt_PKCS7GetEncryptedDigest(CryptHandle* hSignature, int index, CryptBlob* out)
{
    QZX_REQUIRE_HANDLE(hSignature, QZX_KIND_PKCS7, "hSignature");
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    return qzxGuarded([&]() -> uint32_t {
        const PKCS7_SIGNER_INFO* si = signerInfoAt(pkcs7Of(hSignature), index);
        if (si == nullptr || si->enc_digest == nullptr)
            return QZX_NO_SIGNER_INFO;
        return qzxDeliver(out, ASN1_STRING_get0_data(si->enc_digest),
                          static_cast<std::size_t>(ASN1_STRING_length(si->enc_digest)), TooSmall::StoreNeeded, 0);
    });
}

// Answers with the short name of the digest algorithm, such as SHA256, not that of the signature
// algorithm. The second parameter is ignored. The string is a new copy that the caller owns.
uint32_t QZXCrypt_SignatureGetAlgorithm(CryptHandle* hSignature, int, int index, char** out)
{
    QZX_REQUIRE_HANDLE(hSignature, QZX_KIND_PKCS7, "hSignature");
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    return qzxGuarded([&]() -> uint32_t {
        PKCS7* p7 = pkcs7Of(hSignature);
        if (!PKCS7_type_is_signed(p7))
            return QZX_NOT_SIGNED;
        STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
        if (infos == nullptr) {
            *out = nullptr;
            return QZX_GENERAL;
        }
        // With two SignerInfos, 0 and 1 pass and 2 gives QZX_OUT_OF_RANGE. The test is needed
        // because si is dereferenced below without a NULL check.
        if (index < 0 || index >= sk_PKCS7_SIGNER_INFO_num(infos))
            return QZX_OUT_OF_RANGE;
        const PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(infos, index);
        const char* name = OBJ_nid2sn(OBJ_obj2nid(si->digest_alg->algorithm));
        char* copy = qzxstrdup(name != nullptr ? name : "");
        if (copy == nullptr)
            return QZX_NO_MEMORY;
        *out = copy;
        return QZX_OK;
    });
}

uint32_t QZXCrypt_PKCS7GetContent(CryptHandle* hSignature, CryptBlob* out)
{
    QZX_REQUIRE_HANDLE(hSignature, QZX_KIND_PKCS7, "hSignature");
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    return qzxGuarded([&]() -> uint32_t {
        const PKCS7* p7 = pkcs7Of(hSignature);
        if (!PKCS7_type_is_signed(p7) || p7->d.sign == nullptr || p7->d.sign->contents == nullptr ||
            !PKCS7_type_is_data(p7->d.sign->contents))
            return QZX_BAD_PKCS7;
        const ASN1_OCTET_STRING* content = p7->d.sign->contents->d.data;
        // A detached signature has no octet string here. That is a success of length 0, unlike the
        // QZX_BAD_PKCS7 of a wrong type.
        if (content == nullptr) {
            out->length = 0;
            return QZX_OK;
        }
        return qzxDeliver(out, ASN1_STRING_get0_data(content), static_cast<std::size_t>(ASN1_STRING_length(content)),
                          TooSmall::StoreNeeded, 1);
    });
}

// The certificate list of a PKCS#7 handle, handed to use when it is not
// empty; 5042 otherwise.
template <class Use>
uint32_t withCertificates(CryptHandle* hCerts, Use&& use)
{
    return qzxGuarded([&]() -> uint32_t {
        STACK_OF(X509)* certificates = certificatesOf(pkcs7Of(hCerts));
        // sk_X509_num gives -1 for a NULL list, so a missing and an empty list both end here and
        // use receives at least one certificate.
        if (sk_X509_num(certificates) <= 0)
            return QZX_BAD_PKCS7;
        return use(certificates);
    });
}

uint32_t QZXCrypt_PKCS7GetUserCertificate(CryptHandle* hCerts, CryptHandle** out)
{
    QZX_REQUIRE_HANDLE(hCerts, QZX_KIND_PKCS7, "hCerts");
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    return withCertificates(hCerts, [&](STACK_OF(X509) * certificates) -> uint32_t {
        X509* leaf = qzxCryptGetLeafCert(certificates);
        return leaf != nullptr ? qzxCertificateHandle(leaf, out) : static_cast<uint32_t>(QZX_BAD_PKCS7);
    });
}

uint32_t QZXCrypt_PKCS7GetCertChain(CryptHandle* hCerts, CryptHandle** out)
{
    QZX_REQUIRE_HANDLE(hCerts, QZX_KIND_PKCS7, "hCerts");
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    // The result is a new PKCS#7 that refers to the same certificates; the signatures and content
    // of hCerts are not carried over.
    return withCertificates(hCerts, [&](STACK_OF(X509) * certificates) { return certChain(certificates, out); });
}
