// Certificate stores: trusted certificates and CRLs read from PEM text, a
// CRL checked against its issuer before it goes in, and issuer lookup.
#include "toolkit/QZCryptASN1.h"
#include "toolkit/QZCryptCoder.h"
#include "toolkit/QZXCryptInternal.h"
#include "toolkit/openssl_modify.h"

#include "orvane/OpenSslPtr.h"

#include <openssl/core_names.h>
#include <openssl/err.h>

#include <cctype>
#include <cstring>
#include <string>

// Declared outside the unnamed namespace, where its definition stands, so that readBlocks can call
// it.
int getDERfromPEM(const char** cursor, const char* end, const char* label, unsigned char** der, uint32_t* length);

namespace {

using StorePtr = orvane::OsslPtr<X509_STORE, X509_STORE_free>;
using StoreContextPtr = orvane::OsslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using CertPtr = orvane::OsslPtr<X509, X509_free>;
using CrlPtr = orvane::OsslPtr<X509_CRL, X509_CRL_free>;
using BignumPtr = orvane::OsslPtr<BIGNUM, BN_free>;

constexpr std::size_t kMaxLabel = 110;

const char* skipSpace(const char* at, const char* end)
{
    // isspace is undefined for negative values other than EOF, so a byte such as 0xE9 is made
    // unsigned first.
    while (at < end && std::isspace(static_cast<unsigned char>(*at)))
        ++at;
    return at;
}

// What the failed-CRL line shows of the issuer key: an RSA key's modulus
// in upper-case hexadecimal, else the key type's name.
std::string keyText(EVP_PKEY* key)
{
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        // An elliptic-curve key, for example, gives (id-ecPublicKey key).
        const char* type = OBJ_nid2sn(EVP_PKEY_get_base_id(key));
        return std::string("(") + (type != nullptr ? type : "unknown") + " key)";
    }
    // Starts as NULL so that the library allocates the number, which own then frees. A modulus
    // that cannot be read gives an empty text.
    BIGNUM* modulus = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &modulus) != 1)
        return "";
    BignumPtr own(modulus);
    char* hex = BN_bn2hex(modulus);
    std::string text = hex != nullptr ? hex : "";
    OPENSSL_free(hex);
    return text;
}

// Checks the CRL against its issuer in the store and adds it: 0, 5401,
// 5001 or 5034. The store takes its own reference.
uint32_t addCrl(X509_STORE* store, X509_CRL* crl, bool logFailure)
{
    // The context is there for the issuer lookup in the store. No certificate is being verified,
    // hence the two NULLs.
    StoreContextPtr context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store, nullptr, nullptr) != 1)
        return QZX_NO_MEMORY;
    X509* found = nullptr;
    if (qzxCrypt_X509_STORE_CTX_get_crl_issuer(&found, context.get(), crl) != 1)
        return QZX_CRL_ISSUER_NOT_IN_STORE;
    CertPtr issuer(found);
    EVP_PKEY* key = X509_get0_pubkey(issuer.get());
    if (key == nullptr)
        return QZX_GENERAL;
    // The signature is tested before the CRL is added, so one that fails stays out of the store.
    if (X509_CRL_verify(crl, key) != 1) {
        ERR_clear_error();
        if (logFailure)
            QZX_TRACE("CRL verify failed, N of public key = %s", keyText(key).c_str());
        return QZX_CRL_SIGNATURE;
    }
    return qzxCrypt_X509_STORE_add_crl1(store, crl) == 1 ? static_cast<uint32_t>(QZX_OK)
                                                         : static_cast<uint32_t>(QZX_NO_MEMORY);
}

// Reads the labelled blocks of text one after the other and hands each DER
// to take until no block follows or one is refused. The number taken.
template <class Take>
int readBlocks(const char* text, const char* label, Take&& take)
{
    const char* cursor = text;
    const char* end = text + std::strlen(text);
    int taken = 0;
    for (;;) {
        unsigned char* der = nullptr;
        uint32_t length = 0;
        // Success moves cursor past the block, which is what makes the loop advance. The end of
        // the text and a malformed block look the same here and both stop it.
        if (getDERfromPEM(&cursor, end, label, &der, &length) != 0)
            break;
        QzxMemPtr<unsigned char> owned(der);
        // A refused block is not counted: if the second of three is refused, the result is 1 and
        // the third is not read. owned frees the DER in either case.
        if (!take(der, length))
            break;
        ++taken;
    }
    return taken;
}

uint32_t loadStore(CryptHandle** out, const char* certificates, const char* crls)
{
    StorePtr store(X509_STORE_new());
    if (!store)
        return QZX_NO_MEMORY;
    X509_STORE_set_verify(store.get(), qzxCrypt_cert_crl_verify);
    // Certificates go in before CRLs because addCrl looks for the CRL's issuer in this store.
    if (certificates != nullptr && *certificates != '\0') {
        const int added = readBlocks(certificates, "CERTIFICATE", [&](const unsigned char* der, uint32_t length) {
            const unsigned char* cursor = der;
            CertPtr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(length)));
            if (!certificate)
                return false;
            qzxCrypt_X509_STORE_add_cert1(store.get(), certificate.get());
            return true;
        });
        // Drops the errors of a block that did not parse. One certificate read is enough; a later
        // block that does not parse ends the reading without failing the load.
        ERR_clear_error();
        if (added == 0)
            return QZX_BAD_CERTIFICATE;
    }
    if (crls != nullptr && *crls != '\0') {
        // Keeps the code of addCrl, which readBlocks does not return. A CRL that addCrl refuses
        // fails the whole load, even after good ones; one that cannot be parsed fails it when it
        // comes first.
        uint32_t failure = QZX_OK;
        const int added = readBlocks(crls, "X509 CRL", [&](const unsigned char* der, uint32_t length) {
            const unsigned char* cursor = der;
            CrlPtr crl(d2i_X509_CRL(nullptr, &cursor, static_cast<long>(length)));
            if (!crl)
                return false;
            failure = addCrl(store.get(), crl.get(), false);
            return failure == QZX_OK;
        });
        if (failure != QZX_OK)
            return failure;
        if (added == 0)
            return QZX_BAD_CRL;
    }
    // If the handle cannot be made, store frees itself with what was read into it; on success the
    // release passes it to the handle.
    if (const uint32_t result = qzxCryptCreateHandle(out, QZX_KIND_STORE, store.get(), nullptr, nullptr))
        return result;
    store.release();
    return QZX_OK;
}

} // namespace

// Reads one block at *cursor: 0 with the DER in a new buffer and the cursor moved past the END
// line, else -1 with the cursor and outputs unchanged. White space may stand before the BEGIN
// line, other text may not.
int getDERfromPEM(const char** cursor, const char* end, const char* label, unsigned char** der, uint32_t* length)
{
    if (cursor == nullptr || *cursor == nullptr || label == nullptr || der == nullptr || length == nullptr ||
        std::strlen(label) > kMaxLabel)
        return -1;
    const std::string begin = std::string("-----BEGIN ") + label + "-----";
    const std::string finish = std::string("-----END ") + label + "-----";
    const char* at = skipSpace(*cursor, end);
    // The length is tested first to keep memcmp inside the text: CERTIFICATE makes a begin line of
    // 27 characters, so 26 remaining ones are refused.
    if (static_cast<std::size_t>(end - at) < begin.size() || std::memcmp(at, begin.data(), begin.size()) != 0)
        return -1;
    const char* body = skipSpace(at + begin.size(), end);
    if (body >= end)
        return -1;
    // A copy bounded by end, so the search for the END line needs no terminating zero in the
    // caller's text.
    const std::string rest(body, end);
    const std::size_t stop = rest.find(finish);
    if (stop == std::string::npos)
        return -1;
    unsigned char* bytes = nullptr;
    uint32_t size = 0;
    // stop is the distance from body to the END line, hence the length of the base64 text, line
    // breaks included.
    if (qzbase64_decode(reinterpret_cast<const unsigned char*>(body), static_cast<uint32_t>(stop), &bytes, &size) !=
        QZX_OK)
        return -1;
    *der = bytes;
    *length = size;
    *cursor = body + stop + finish.size();
    return 0;
}

uint32_t QZXCrypt_LoadStore(CryptHandle** out, const char* certificates, const char* crls)
{
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    *out = nullptr;
    return qzxGuarded([&] { return loadStore(out, certificates, crls); });
}

uint32_t QZXCrypt_AddCertToStore(CryptHandle* hStore, CryptHandle* hCert)
{
    QZX_REQUIRE_HANDLE(hStore, QZX_KIND_STORE, "hStore");
    QZX_REQUIRE_HANDLE(hCert, QZX_KIND_CERTIFICATE, "hCert");
    return qzxGuarded([&]() -> uint32_t {
        auto* certificate = static_cast<X509*>(hCert->object);
        // The store keeps its own reference; a certificate it holds already
        // stays there once.
        qzxCrypt_X509_STORE_add_cert1(static_cast<X509_STORE*>(hStore->object), certificate);
        ERR_clear_error();
        // The handle gives up its reference and is left empty, so it holds no pointer to a
        // certificate it no longer owns. The handle itself is not freed here.
        X509_free(certificate);
        hCert->object = nullptr;
        return QZX_OK;
    });
}

uint32_t QZXCrypt_AddCRLToStore(CryptHandle* hStore, CryptHandle* hCRL)
{
    QZX_REQUIRE_HANDLE(hStore, QZX_KIND_STORE, "hStore");
    QZX_REQUIRE_HANDLE(hCRL, QZX_KIND_CRL, "hCRL");
    return qzxGuarded([&]() -> uint32_t {
        auto* crl = static_cast<X509_CRL*>(hCRL->object);
        // On failure hCRL keeps its CRL. After success the handle is emptied, as
        // QZXCrypt_AddCertToStore does with the certificate's.
        if (const uint32_t result = addCrl(static_cast<X509_STORE*>(hStore->object), crl, true))
            return result;
        X509_CRL_free(crl);
        hCRL->object = nullptr;
        return QZX_OK;
    });
}

uint32_t QZXCrypt_GetCertIssuer(CryptHandle* hSubject, CryptHandle* hStore, CryptHandle** out)
{
    QZX_REQUIRE_HANDLE(hSubject, QZX_KIND_CERTIFICATE, "hSubject");
    QZX_REQUIRE_HANDLE(hStore, QZX_KIND_STORE, "hStore");
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    return qzxGuarded([&]() -> uint32_t {
        StoreContextPtr context(X509_STORE_CTX_new());
        auto* subject = static_cast<X509*>(hSubject->object);
        if (!context ||
            X509_STORE_CTX_init(context.get(), static_cast<X509_STORE*>(hStore->object), subject, nullptr) != 1)
            return QZX_NO_MEMORY;
        X509* found = nullptr;
        // An issuer that is absent and a lookup that fails both become QZX_ISSUER_NOT_FOUND.
        if (X509_STORE_CTX_get1_issuer(&found, context.get(), subject) != 1) {
            ERR_clear_error();
            return QZX_ISSUER_NOT_FOUND;
        }
        // Holds the reference the lookup returned. The new handle adds its own, so this one is
        // dropped on return.
        CertPtr issuer(found);
        return qzxCertificateHandle(issuer.get(), out);
    });
}
