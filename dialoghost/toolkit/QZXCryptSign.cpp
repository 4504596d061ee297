// PKCS#7 signed-data made from a certificate and a key handle, composed
// around a SignerInfo made elsewhere, and verified with a store.
#include "toolkit/QZCryptASN1.h"
#include "toolkit/QZCryptCert.h"
#include "toolkit/QZCryptPattern.h"
#include "toolkit/QZXCryptInternal.h"
#include "toolkit/openssl_modify.h"
#include "toolkit/openssl_qzx.h"

#include "orvane/OpenSslPtr.h"

#include <openssl/err.h>

#include <cstring>
#include <utility>

namespace {

using Pkcs7Ptr = orvane::OsslPtr<PKCS7, PKCS7_free>;
using StorePtr = orvane::OsslPtr<X509_STORE, X509_STORE_free>;
using BioPtr = orvane::OsslPtr<BIO, BIO_free>;
using SignerInfoPtr = orvane::OsslPtr<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>;

template <class T>
T* objectOf(const CryptHandle* handle)
{
    return static_cast<T*>(handle->object);
}

// Takes p7 over: on failure it is freed with the parameter, on success the handle owns it.
uint32_t pkcs7Handle(Pkcs7Ptr p7, CryptHandle** out)
{
    if (const uint32_t result = qzxCryptCreateHandle(out, QZX_KIND_PKCS7, p7.get(), qzxCryptASN1PKCS7Method(), nullptr))
        return result;
    p7.release();
    return QZX_OK;
}

// The code of a failed verification's reason: the PKCS#7 library's own
// reasons, else a chain error number.
uint32_t verifyCode(int reason)
{
    // Library reasons and chain error numbers arrive in the same int, so the numbers listed here
    // are matched first: 105 becomes QZX_SIGNATURE_MISMATCH, while an unlisted number goes to
    // qzxChainErrorCode.
    switch (reason) {
    case 101:
    case 104:
    case 105: return QZX_SIGNATURE_MISMATCH;
    case 106: return QZX_PKCS7_NO_SIGNER;
    case 122: return QZX_PKCS7_NO_CONTENT;
    case 123: return QZX_NOT_SIGNED;
    default: return qzxChainErrorCode(reason);
    }
}

uint32_t sign(CryptHandle* hCert, CryptHandle* hKey, CryptHandle* hStore, const unsigned char* data, uint32_t length,
              uint32_t flags, uint32_t digest, CryptHandle** out)
{
    // PKCS7_BINARY keeps the data byte for byte, without the line-ending conversion of MIME text.
    // The library adds signed attributes by default, so here the flag's absence is what sets an
    // option.
    int options = PKCS7_BINARY;
    if (!(flags & QZX_SIGN_ATTRIBUTES))
        options |= PKCS7_NOATTR;
    if (flags & QZX_SIGN_DETACHED)
        options |= PKCS7_DETACHED;
    if (flags & QZX_SIGN_NO_CERTS)
        options |= PKCS7_NOCERTS;
    QzxCertListPtr chain;
    // sign uses hStore in this branch alone, so it may be NULL unless a chain is asked for.
    // QZX_SIGN_NO_CERTS wins over QZX_SIGN_CHAIN.
    if (!(flags & QZX_SIGN_NO_CERTS) && (flags & QZX_SIGN_CHAIN)) {
        if (const uint32_t result = qzxSignerChain(hStore, objectOf<X509>(hCert), chain))
            return result;
    }
    // Old errors are cleared first, since qzxSigningFailureCode reads the queue to choose its
    // code.
    ERR_clear_error();
    // The low byte of digest is what gets passed on: 0x102 becomes 0x02. The key goes in as its
    // handle, not as an EVP_PKEY.
    Pkcs7Ptr p7(qzxCrypt_PKCS7_sign(objectOf<X509>(hCert), hKey, chain.get(), data, static_cast<int>(length), options,
                                    static_cast<int>(digest & 0xFF)));
    if (!p7)
        return qzxSigningFailureCode();
    return pkcs7Handle(std::move(p7), out);
}

uint32_t compose(CryptHandle* hCert, CryptHandle* hDigest, CryptHandle** out)
{
    // Works on a copy because PKCS7_add_signer takes ownership of what it is given, while hDigest
    // keeps its own SignerInfo.
    PKCS7_SIGNER_INFO* copied = nullptr;
    if (const uint32_t result = qzxCopySignerInfo(objectOf<PKCS7_SIGNER_INFO>(hDigest), &copied))
        return result;
    SignerInfoPtr copy(copied);
    Pkcs7Ptr p7(PKCS7_new());
    // The order matters: setting the type creates the signed-data that the content and the signer
    // go into. Adding the signer also enters its digest algorithm in the signed-data's list.
    if (!p7 || PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1 || PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1 ||
        PKCS7_add_signer(p7.get(), copy.get()) != 1)
        return QZX_GENERAL;
    // From here p7 frees the SignerInfo; if copy still held it, it would be freed twice.
    copy.release();
    if (PKCS7_add_certificate(p7.get(), objectOf<X509>(hCert)) != 1)
        return QZX_GENERAL;
    // The result carries no content, so whoever verifies it has to supply the data.
    PKCS7_set_detached(p7.get(), 1);
    ERR_clear_error();
    return pkcs7Handle(std::move(p7), out);
}

// Everything a verification makes, released when it ends.
struct Verification {
    StorePtr ownStore;
    BioPtr content;
    BioPtr embedded;
    // Filled by the pattern check or later for the caller, whichever comes first, and freed by the
    // destructor unless it was handed out.
    CryptHandle* signer = nullptr;
    ~Verification() { QZXCryptFreeHandle(signer); }
};

uint32_t verify(CryptHandle* hStore, CryptHandle* hSignature, const unsigned char* data, uint32_t length,
                const char* pattern, int index, uint32_t flags, int64_t time, CryptHandle** signerInfo,
                CryptHandle** signerCert)
{
    Verification run;
    X509_STORE* store = nullptr;
    // A handle without an object counts as no store. The one made instead starts empty and lives
    // as long as run.
    if (hStore != nullptr && hStore->object != nullptr) {
        QZX_REQUIRE_HANDLE(hStore, QZX_KIND_STORE, "hStore");
        store = objectOf<X509_STORE>(hStore);
    } else {
        run.ownStore.reset(X509_STORE_new());
        if (!run.ownStore)
            return QZX_NO_MEMORY;
        store = run.ownStore.get();
    }
    const bool detached = (flags & QZX_VERIFY_DETACHED) != 0;
    // Detached data is the content to verify. For a signature that is not detached, an empty BIO
    // collects the embedded content, to be compared with data at the end. With NULL data neither
    // BIO is made and that comparison is left out.
    if (detached && data != nullptr) {
        run.content.reset(BIO_new_mem_buf(data, static_cast<int>(length)));
        if (!run.content)
            return QZX_NO_MEMORY;
    } else if (!detached && data != nullptr) {
        run.embedded.reset(BIO_new(BIO_s_mem()));
        if (!run.embedded)
            return QZX_NO_MEMORY;
    }
    const bool chainCheck = (flags & (QZX_VERIFY_CHAIN | QZX_VERIFY_CHAIN_CRL)) != 0;
    // The callback is set on the store itself, so a caller's store keeps it after the return.
    X509_STORE_set_verify(store, (flags & QZX_VERIFY_CHAIN_CRL) ? qzxCrypt_cert_crl_verify : qzxCrypt_cert_verify);
    if (pattern != nullptr && *pattern != '\0') {
        if (const uint32_t result = QZXCrypt_PKCS7GetSignerCertificate(hSignature, index, &run.signer))
            return result;
        // The -1 leaves out the validity period, so this step tests the subject alone. It runs
        // before the signature is verified, so a signer that does not match ends the call early.
        if (const uint32_t result = QZXCrypt_ValidateCertificate(run.signer, pattern, -1))
            return result;
    }
    const int options = PKCS7_BINARY | (chainCheck ? 0 : PKCS7_NOVERIFY);
    // Cleared so that the reason read after a failure comes from this verification and not from
    // earlier work.
    ERR_clear_error();
    if (qzxCrypt_VerifyPKCS7(objectOf<PKCS7>(hSignature), nullptr, run.content.get(), run.embedded.get(), store,
                             options, pattern, index, static_cast<time_t>(time)) != 1) {
        const int reason = ERR_GET_REASON(ERR_get_last_error());
        ERR_clear_error();
        QZX_TRACE("VerifyPKCS7 Reason %d", reason);
        return verifyCode(reason);
    }
    if (run.embedded) {
        char* bytes = nullptr;
        const long got = BIO_get_mem_data(run.embedded.get(), &bytes);
        // The lengths are compared first: five embedded bytes against a length of 4 give
        // QZX_CONTENT_MISMATCH without reaching memcmp, which therefore reads no further than
        // either buffer.
        if (static_cast<uint64_t>(got) != length || (length > 0 && std::memcmp(bytes, data, length) != 0))
            return QZX_CONTENT_MISMATCH;
    }
    if (signerInfo != nullptr) {
        if (const uint32_t result = QZXCrypt_PKCS7GetSignerInfo(hSignature, index, signerInfo))
            return result;
    }
    if (signerCert != nullptr) {
        // A handle made by the pattern check is reused. The exchange below empties run.signer, so
        // the destructor does not free what the caller receives.
        if (run.signer == nullptr) {
            if (const uint32_t result = QZXCrypt_PKCS7GetSignerCertificate(hSignature, index, &run.signer))
                return result;
        }
        *signerCert = std::exchange(run.signer, nullptr);
    }
    return QZX_OK;
}

} // namespace

// Gives the chain without its first entry, so three certificates found leave two. The list is
// owned by chain before the entry is shifted out, and the reference of that entry is dropped. On
// failure chain stays as it was.
uint32_t qzxSignerChain(CryptHandle* hStore, X509* certificate, QzxCertListPtr& chain)
{
    QZX_REQUIRE_HANDLE(hStore, QZX_KIND_STORE, "hStore");
    STACK_OF(X509)* list = nullptr;
    int count = 0;
    if (const uint32_t result =
            qzxCryptGetCertificateChain(objectOf<X509_STORE>(hStore), certificate, kQzxCompleteChain, &list, &count))
        return result;
    chain.reset(list);
    X509_free(sk_X509_shift(list));
    return QZX_OK;
}

uint32_t qzxSigningFailureCode()
{
    const unsigned long error = ERR_get_last_error();
    ERR_clear_error();
    // Compares the reasons alone, without the library part of the code, so an allocation failure
    // matches whichever library reported it.
    if (ERR_GET_REASON(error) == ERR_GET_REASON(ERR_R_MALLOC_FAILURE))
        return QZX_NO_MEMORY;
    return ERR_GET_REASON(error) == 127 ? QZX_KEY_MISMATCH : QZX_SIGN_FAILED;
}

uint32_t QZXCrypt_Sign(CryptHandle* hCert, CryptHandle* hKey, CryptHandle* hStore, const unsigned char* data,
                       uint32_t length, uint32_t flags, uint32_t digest, CryptHandle** out)
{
    QZX_REQUIRE_HANDLE(hCert, QZX_KIND_CERTIFICATE, "hCert");
    QZX_REQUIRE_HANDLE(hKey, QZX_KIND_PRIVATE_KEY, "hKey");
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    return qzxGuarded([&] { return sign(hCert, hKey, hStore, data, length, flags, digest, out); });
}

uint32_t QZXCrypt_ComposeSignature(CryptHandle* hCert, CryptHandle* hDigest, int, CryptHandle** out)
{
    QZX_REQUIRE_HANDLE(hCert, QZX_KIND_CERTIFICATE, "hCert");
    QZX_REQUIRE_HANDLE(hDigest, QZX_KIND_SIGNER_INFO, "hDigest");
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    return qzxGuarded([&] { return compose(hCert, hDigest, out); });
}

// Changes the PKCS#7 inside hSignature in place. hCert keeps its certificate, as the list takes a
// reference of its own.
uint32_t QZXCrypt_PKCS7AddSignerCertificate(CryptHandle* hSignature, CryptHandle* hCert)
{
    QZX_REQUIRE_HANDLE(hSignature, QZX_KIND_PKCS7, "hSignature");
    QZX_REQUIRE_HANDLE(hCert, QZX_KIND_CERTIFICATE, "hCert");
    return qzxGuarded([&]() -> uint32_t {
        PKCS7* p7 = objectOf<PKCS7>(hSignature);
        if (!PKCS7_type_is_signed(p7))
            return QZX_BAD_PKCS7;
        if (PKCS7_add_certificate(p7, objectOf<X509>(hCert)) != 1) {
            ERR_clear_error();
            return QZX_NO_MEMORY;
        }
        return QZX_OK;
    });
}

uint32_t QZXCrypt_Verify(CryptHandle* hStore, CryptHandle* hSignature, const unsigned char* data, uint32_t length,
                         const char* pattern, int index, uint32_t flags, int64_t time, CryptHandle** signerInfo,
                         CryptHandle** signerCert)
{
    QZXCryptInitialize();
    // Cleared before the handle check, so an early refusal leaves NULL and the cleanup below does
    // not meet a stale pointer.
    if (signerInfo != nullptr)
        *signerInfo = nullptr;
    if (signerCert != nullptr)
        *signerCert = nullptr;
    QZX_REQUIRE_HANDLE(hSignature, QZX_KIND_PKCS7, "hSignature");
    const uint32_t result = qzxGuarded(
        [&] { return verify(hStore, hSignature, data, length, pattern, index, flags, time, signerInfo, signerCert); });
    // signerInfo may already be made when making signerCert fails. Taking both back means a failed
    // call leaves the caller nothing to free.
    if (result != QZX_OK) {
        if (signerInfo != nullptr && *signerInfo != nullptr)
            QZXCryptFreeHandle(std::exchange(*signerInfo, nullptr));
        if (signerCert != nullptr && *signerCert != nullptr)
            QZXCryptFreeHandle(std::exchange(*signerCert, nullptr));
    }
    return result;
}

uint32_t QZXCrypt_ValidateCertificate(CryptHandle* hCert, const char* pattern, int64_t time)
{
    QZX_REQUIRE_HANDLE(hCert, QZX_KIND_CERTIFICATE, "hCert");
    return qzxGuarded([&]() -> uint32_t {
        X509* certificate = objectOf<X509>(hCert);
        if (pattern != nullptr && qzxCrypt_ValidateCertSubject(certificate, pattern, 0) != 0)
            return QZX_CERT_UNTRUSTED;
        // A negative time asks for the subject check alone; 0 is a real time and is checked. A
        // NULL pattern leaves out the subject check.
        if (time < 0)
            return QZX_OK;
        return qzxCryptValidateCert(certificate, static_cast<std::time_t>(time));
    });
}
