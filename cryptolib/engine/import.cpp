// Import of an issued certificate (or the end-entity certificate of a
// PKCS#7 chain) onto the token, next to the private key it belongs to.
#include "engine/csr.h"

#include "zela_codes.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/module.h"
#include "engine/msg_util.h"
#include "export_guard.h"

#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "orvane/OpenSslPtr.h"

namespace {

using zela::Bytes;
using zela::Pkcs7Ptr;

constexpr std::uint32_t kVendorResult1 = 0x80006608;
constexpr std::uint32_t kVendorResult2 = 0x80006620;

constexpr std::size_t kCertificateRoom = 4096;
constexpr std::size_t kSecondRoom = 50;
constexpr std::size_t kAppendedBytes = 8;

using BasicConstraintsPtr = orvane::OsslPtr<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>;

// The bytes of a base64 text that decodes into room bytes; empty when it
// does not decode or needs more room.
Bytes decodeBase64(const char *text, std::size_t room)
{
    Bytes bytes;
    if (zela::decodeBase64(text, room, bytes) != zela::Decoded::kOk)
        return {};
    return bytes;
}

// True when the certificate's basic constraints are present and say it is
// no authority.
bool saysEndEntity(X509 *cert)
{
    BasicConstraintsPtr bc(
        static_cast<BASIC_CONSTRAINTS *>(X509_get_ext_d2i(cert, NID_basic_constraints, nullptr, nullptr)));
    return bc && !bc->ca;
}

STACK_OF(X509) * certificatesOf(PKCS7 *p7)
{
    if (PKCS7_type_is_signed(p7))
        return p7->d.sign != nullptr ? p7->d.sign->cert : nullptr;
    if (PKCS7_type_is_signedAndEnveloped(p7))
        return p7->d.signed_and_enveloped != nullptr ? p7->d.signed_and_enveloped->cert : nullptr;
    return nullptr;
}

// The first certificate that says it is no authority, else the last one.
zela::X509Ptr endEntityOf(PKCS7 *p7)
{
    STACK_OF(X509) *certs = certificatesOf(p7);
    const int count = certs != nullptr ? sk_X509_num(certs) : 0;
    if (count == 0)
        return nullptr;
    X509 *chosen = sk_X509_value(certs, count - 1);
    for (int i = 0; i < count; ++i) {
        if (saysEndEntity(sk_X509_value(certs, i))) {
            chosen = sk_X509_value(certs, i);
            break;
        }
    }
    X509_up_ref(chosen);
    return zela::X509Ptr(chosen);
}

// The certificate the bytes hold, directly or in a PKCS#7 chain.
zela::X509Ptr certificateFrom(const Bytes &bytes)
{
    const long length = static_cast<long>(bytes.size());
    const unsigned char *p = bytes.data();
    ERR_set_mark();
    zela::X509Ptr cert(d2i_X509(nullptr, &p, length));
    if (!cert) {
        p = bytes.data();
        Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, length));
        if (p7)
            cert = endEntityOf(p7.get());
    }
    ERR_pop_to_mark();
    return cert;
}

bool replacesOlderCertificates()
{
    return v_CardType >= zela::kCardEToken && v_CardType <= zela::kCardGTTkn;
}

// Deletes every listed certificate with the same RSA modulus as cert.
void deleteCertificatesOfKey(PKCS11_TOKEN *token, PKCS11_CERT *certs, unsigned int ncerts, X509 *cert)
{
    for (unsigned int i = 0; i < ncerts; ++i)
        if (PKCS11_findCert_by_X509Cert(token, certs[i].x509, cert) == 0)
            pkcs11_Del_cert(token, &certs[i]);
    ERR_clear_error();
}

// The 8 bytes the second text carries (zero where it decodes to fewer).
Bytes appendedBytes(const char *second)
{
    Bytes bytes = decodeBase64(second, kSecondRoom);
    bytes.resize(kAppendedBytes, 0);
    return bytes;
}

struct StoreResult {
    int result;          // the module's result, or -1 without a session
    const char *message; // the engine message, followed by the result
};

// The certificate followed by the caller's 8 bytes, under the key's label.
StoreResult storeWithAppendedBytes(PKCS11_TOKEN *token, Bytes value, const char *second, const std::string &label)
{
    const Bytes appended = appendedBytes(second);
    value.insert(value.end(), appended.begin(), appended.end());
    return {PKCS11_store_certificate(token, value.data(), static_cast<unsigned int>(value.size()), label.c_str(),
                                     nullptr, 0),
            "ImportCert PKCS11_store_certificate Error="};
}

// The identifier that pairs the certificate with its key: the key's own
// identifier. Keys made for a request carry their label as identifier; a key
// that came with another identifier keeps its pairing, so tidying the token
// later does not take it for a key without a certificate.
Bytes pairingIdentifier(const PKCS11_KEY *key, const std::string &label)
{
    if (key->id != nullptr && key->id_len > 0)
        return Bytes(key->id, key->id + key->id_len);
    return Bytes(label.begin(), label.end());
}

// The certificate with its names, under the key's label and identifier; the
// maker's module wants 8 zero bytes after the DER.
StoreResult storeWithNames(PKCS11_TOKEN *token, Bytes value, X509 *cert, const std::string &label, const Bytes &id)
{
    if (v_CardType == zela::kCardPkcs11)
        value.resize(value.size() + kAppendedBytes, 0);
    const Bytes subject = zela::derOf(X509_get_subject_name(cert), i2d_X509_NAME);
    const Bytes issuer = zela::derOf(X509_get_issuer_name(cert), i2d_X509_NAME);
    return {PKCS11_store_certificate2(token, value.data(), static_cast<unsigned int>(value.size()), label.c_str(),
                                      id.data(), id.size(), subject.data(), static_cast<unsigned int>(subject.size()),
                                      issuer.data(), static_cast<unsigned int>(issuer.size())),
            "ImportCert PKCS11_store_certificate2 Error="};
}

int importCode(int result)
{
    const auto low = static_cast<std::uint32_t>(result);
    if (result == 0)
        return 0;
    if (low == kVendorResult1)
        return zela::kVendorStoreFailed1;
    if (low == kVendorResult2)
        return zela::kVendorStoreFailed2;
    return zela::kStoreRefused;
}

// Stores the certificate next to the key; the engine message carries the
// module's result whatever it is.
int storeNextToKey(PKCS11_TOKEN *token, X509 *cert, PKCS11_KEY *key, const char *second)
{
    const std::string label = key->label != nullptr ? key->label : "";
    const Bytes der = zela::derOf(cert, i2d_X509);
    const bool withSecond = second != nullptr && std::strlen(second) > 3;
    const StoreResult stored = withSecond ? storeWithAppendedBytes(token, der, second, label)
                                          : storeWithNames(token, der, cert, label, pairingIdentifier(key, label));
    const int code = importCode(stored.result);
    setError(code, (stored.message + std::to_string(stored.result)).c_str());
    if (code != zela::kStoreRefused)
        zela::forgetTokenLists(token);
    return code;
}

} // namespace

extern "C" int store_certificate(const char *base64Cert, const char *second)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::startOperation();
        PKCS11_TOKEN *token = zela::selectedToken();
        if (token == nullptr)
            return zela::fail(zela::kNoSlot, "no slot Error!!");
        if (base64Cert == nullptr)
            return zela::fail(zela::kBadParameter, "no base64X509 Error!!");
        const zela::X509Ptr cert = certificateFrom(decodeBase64(base64Cert, kCertificateRoom));
        if (!cert)
            return zela::fail(zela::kCertListFailed, "importCert X509Cert Error!!");

        zela::forgetTokenLists(token);
        PKCS11_CERT *certs = nullptr;
        unsigned int ncerts = 0;
        if (PKCS11_enumerate_certs(token, &certs, &ncerts) != 0)
            return zela::fail(zela::kCertListFailed, "importCert enumerate_certs Error!!");
        if (replacesOlderCertificates())
            deleteCertificatesOfKey(token, certs, ncerts, cert.get());
        PKCS11_KEY *key = PKCS11_find_by_X509Cert(token, cert.get(), 1);
        if (key == nullptr)
            return zela::fail(zela::kNoTokenKey, "ImportCert Find PrivateKey Error!!");
        const int code = storeNextToKey(token, cert.get(), key, second);
        ERR_clear_error();
        return code;
    });
}
