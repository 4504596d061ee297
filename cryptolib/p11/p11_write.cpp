// Objects written to a token: RSA key pairs generated on it, certificates
// stored on it, RSA keys made in software, and deletions. The attribute sets
// are the ones the card modules accept, entry for entry and in this order.
#include "p11/p11_internal.h"
#include "export_guard.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <vector>
#include "orvane/OpenSslPtr.h"

namespace {

// A template built entry by entry. Each value is a heap copy, wiped and
// released however the scope is left. A failed entry (a missing value,
// memory, more than 32 entries) spoils the whole template.
class Template {
public:
    Template() = default;
    ~Template() { pkcs11_zap_attrs(attrs_.data(), count_); }
    Template(const Template &) = delete;
    Template &operator=(const Template &) = delete;

    Template &ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value)
    {
        return add([&](CK_ATTRIBUTE *attr) { return pkcs11_addattr_int(attr, type, value); });
    }
    Template &flag(CK_ATTRIBUTE_TYPE type, bool value)
    {
        return add([&](CK_ATTRIBUTE *attr) { return pkcs11_addattr_bool(attr, type, value); });
    }
    Template &text(CK_ATTRIBUTE_TYPE type, const char *value)
    {
        return add([&](CK_ATTRIBUTE *attr) { return pkcs11_addattr_s(attr, type, value); });
    }
    Template &bytes(CK_ATTRIBUTE_TYPE type, const void *value, size_t len)
    {
        if (value == nullptr && len > 0) {
            spoil(CKR_ARGUMENTS_BAD);
            return *this;
        }
        return add([&](CK_ATTRIBUTE *attr) { return pkcs11_addattr(attr, type, value, len); });
    }
    Template &number(CK_ATTRIBUTE_TYPE type, const BIGNUM *value)
    {
        return add([&](CK_ATTRIBUTE *attr) { return pkcs11_addattr_bn(attr, type, value); });
    }
    // The entry, when the value is given and not empty.
    Template &optionalText(CK_ATTRIBUTE_TYPE type, const char *value)
    {
        return value != nullptr ? text(type, value) : *this;
    }
    Template &optionalBytes(CK_ATTRIBUTE_TYPE type, const void *value, size_t len)
    {
        return value != nullptr && len > 0 ? bytes(type, value, len) : *this;
    }

    // CKR_OK, or why the template is spoilt.
    CK_RV error() const { return error_; }
    CK_ATTRIBUTE *attrs() { return attrs_.data(); }
    CK_ULONG count() const { return count_; }

private:
    void spoil(CK_RV rv)
    {
        if (error_ == CKR_OK)
            error_ = rv;
    }

    template <class Add>
    Template &add(Add addEntry)
    {
        if (error_ == CKR_OK && (count_ == attrs_.size() || addEntry(&attrs_[count_]) != 0))
            spoil(CKR_HOST_MEMORY);
        else if (error_ == CKR_OK)
            ++count_;
        return *this;
    }

    std::array<CK_ATTRIBUTE, 32> attrs_{};
    unsigned int count_ = 0;
    CK_RV error_ = CKR_OK;
};

// The module's result as the signed 32-bit value callers compare with the
// vendors' codes (0x80006608 and the like).
int module_result(CK_RV rv)
{
    return static_cast<int>(static_cast<std::uint32_t>(rv));
}

// The token's session for the operations that report only through their
// result: a failure to open it leaves nothing queued.
bool quiet_session(PKCS11_TOKEN *token, CK_FUNCTION_LIST **method, CK_SESSION_HANDLE *session)
{
    ERR_set_mark();
    const bool open = p11::token_session(token, P11_F_OPEN_SESSION, method, session);
    ERR_pop_to_mark();
    return open;
}

int create_object(PKCS11_TOKEN *token, Template &tmpl)
{
    CK_FUNCTION_LIST *method = nullptr;
    CK_SESSION_HANDLE session = 0;
    if (!quiet_session(token, &method, &session))
        return -1;
    if (tmpl.error() != CKR_OK)
        return module_result(tmpl.error());
    CK_OBJECT_HANDLE object = 0;
    return module_result(method->C_CreateObject(session, tmpl.attrs(), tmpl.count(), &object));
}

// The card modules of types 4 to 6 (eToken and the token vendor's) want
// both capabilities on each half, a 3-byte exponent and the label as CKA_ID.
bool vendor_card()
{
    return v_CardType >= 4 && v_CardType <= 6;
}

void add_capabilities(Template &tmpl, bool signing, CK_ATTRIBUTE_TYPE signType, CK_ATTRIBUTE_TYPE cryptType)
{
    tmpl.flag(signing ? signType : cryptType, true);
    if (vendor_card())
        tmpl.flag(signing ? cryptType : signType, true);
}

void public_key_template(Template &tmpl, CK_ULONG bits, const char *label, bool signing)
{
    tmpl.text(CKA_LABEL, label).ulong(CKA_CLASS, CKO_PUBLIC_KEY).ulong(CKA_KEY_TYPE, CKK_RSA).flag(CKA_TOKEN, true);
    add_capabilities(tmpl, signing, CKA_VERIFY, CKA_ENCRYPT);
    // 65537 as the big-endian byte string every module reads.
    static const unsigned char f4[] = {0x01, 0x00, 0x01};
    tmpl.ulong(CKA_MODULUS_BITS, bits).bytes(CKA_PUBLIC_EXPONENT, f4, sizeof f4);
    if (vendor_card())
        tmpl.text(CKA_ID, label);
}

void private_key_template(Template &tmpl, const char *label, bool signing)
{
    tmpl.text(CKA_LABEL, label)
        .ulong(CKA_CLASS, CKO_PRIVATE_KEY)
        .ulong(CKA_KEY_TYPE, CKK_RSA)
        .flag(CKA_TOKEN, true)
        .flag(CKA_PRIVATE, true);
    add_capabilities(tmpl, signing, CKA_SIGN, CKA_DECRYPT);
    if (vendor_card())
        tmpl.flag(CKA_EXTRACTABLE, false).text(CKA_ID, label);
}

void certificate_head(Template &tmpl, const char *label, const unsigned char *id, size_t id_len)
{
    tmpl.ulong(CKA_CLASS, CKO_CERTIFICATE)
        .flag(CKA_TOKEN, true)
        .optionalText(CKA_LABEL, label)
        .optionalBytes(CKA_ID, id, id_len);
}

using X509Ptr = orvane::OsslPtr<X509, X509_free>;

// Modules refuse an X.509 certificate object without CKA_SUBJECT: when no
// subject is given, it is taken from the certificate at the start of the
// value (bytes after it are left alone). A value that is no certificate
// gets none.
void subject_of_value(Template &tmpl, const unsigned char *data, unsigned int len)
{
    const unsigned char *p = data;
    ERR_set_mark();
    X509Ptr x509(data != nullptr ? d2i_X509(nullptr, &p, len) : nullptr);
    ERR_pop_to_mark();
    if (!x509)
        return;
    unsigned char *subject = nullptr;
    const int subject_len = i2d_X509_NAME(X509_get_subject_name(x509.get()), &subject);
    if (subject_len > 0)
        tmpl.bytes(CKA_SUBJECT, subject, static_cast<size_t>(subject_len));
    OPENSSL_free(subject);
}

void certificate_value(Template &tmpl, const unsigned char *data, unsigned int len)
{
    tmpl.ulong(CKA_CERTIFICATE_TYPE, CKC_X_509).bytes(CKA_VALUE, data, len);
}

// ---- Deletion ----

template <class Record>
int destroy_object(PKCS11_TOKEN *token, const Record *record)
{
    // A record of another token, or of one that is gone, may name some
    // other object of this token by now.
    if (token == nullptr || p11::record_token(record) != token) {
        P11err(P11_F_DELETE_OBJECT, P11_R_NO_TOKEN_SELECTED);
        return -1;
    }
    CK_FUNCTION_LIST *method = nullptr;
    CK_SESSION_HANDLE session = 0;
    if (!p11::token_session(token, P11_F_DELETE_OBJECT, &method, &session))
        return -1;
    const CK_RV rv = method->C_DestroyObject(session, record->priv->object);
    if (rv != CKR_OK) {
        P11err(P11_F_DELETE_OBJECT, rv);
        return -1;
    }
    return 0;
}

// ---- Software keys ----

using SecretBnPtr = orvane::OsslPtr<BIGNUM, BN_clear_free>;

struct KeyNumber {
    CK_ATTRIBUTE_TYPE type;
    const char *param;
};

constexpr KeyNumber kPublicNumbers[] = {
    {CKA_MODULUS, OSSL_PKEY_PARAM_RSA_N},
    {CKA_PUBLIC_EXPONENT, OSSL_PKEY_PARAM_RSA_E},
};
constexpr KeyNumber kPrivateNumbers[] = {
    {CKA_MODULUS, OSSL_PKEY_PARAM_RSA_N},          {CKA_PUBLIC_EXPONENT, OSSL_PKEY_PARAM_RSA_E},
    {CKA_PRIVATE_EXPONENT, OSSL_PKEY_PARAM_RSA_D}, {CKA_PRIME_1, OSSL_PKEY_PARAM_RSA_FACTOR1},
    {CKA_PRIME_2, OSSL_PKEY_PARAM_RSA_FACTOR2},
};

// Adds the key's numbers; false when the key lacks one of them.
template <size_t N>
bool add_numbers(Template &tmpl, const EVP_PKEY *pk, const KeyNumber (&numbers)[N])
{
    for (const KeyNumber &number : numbers) {
        BIGNUM *bn = nullptr;
        ERR_set_mark();
        const bool read = EVP_PKEY_get_bn_param(pk, number.param, &bn) == 1;
        ERR_pop_to_mark();
        SecretBnPtr owned(bn);
        if (!read)
            return false;
        tmpl.number(number.type, bn);
    }
    return true;
}

int fail(int function, unsigned long reason)
{
    P11err(function, reason);
    return -1;
}

// Stores the private key or the public half of `pk` and gives its record
// in a new listing of the token's keys; null (queued) on failure.
PKCS11_KEY *store_key(PKCS11_TOKEN *token, const EVP_PKEY *pk, const char *label, const unsigned char *id,
                      size_t id_len, bool isPrivate)
{
    const int function = isPrivate ? P11_F_STORE_PRIVATE_KEY : P11_F_STORE_PUBLIC_KEY;
    CK_FUNCTION_LIST *method = nullptr;
    CK_SESSION_HANDLE session = 0;
    if (!p11::token_session(token, function, &method, &session))
        return nullptr;
    if (pk == nullptr || EVP_PKEY_get_base_id(pk) != EVP_PKEY_RSA) {
        fail(function, P11_R_NOT_SUPPORTED);
        return nullptr;
    }

    const CK_OBJECT_CLASS keyClass = isPrivate ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY;
    Template tmpl;
    tmpl.ulong(CKA_CLASS, keyClass).ulong(CKA_KEY_TYPE, CKK_RSA).flag(CKA_TOKEN, true);
    bool complete = false;
    if (isPrivate) {
        tmpl.flag(CKA_PRIVATE, true)
            .flag(CKA_SENSITIVE, true)
            .flag(CKA_DECRYPT, true)
            .flag(CKA_SIGN, true)
            .flag(CKA_UNWRAP, true);
        complete = add_numbers(tmpl, pk, kPrivateNumbers);
    } else {
        tmpl.flag(CKA_ENCRYPT, true).flag(CKA_VERIFY, true).flag(CKA_WRAP, true);
        complete = add_numbers(tmpl, pk, kPublicNumbers);
    }
    if (!complete) {
        fail(function, P11_R_NOT_SUPPORTED);
        return nullptr;
    }
    tmpl.optionalText(CKA_LABEL, label).optionalBytes(CKA_ID, id, id_len);
    if (tmpl.error() != CKR_OK) {
        fail(function, tmpl.error());
        return nullptr;
    }

    CK_OBJECT_HANDLE object = 0;
    const CK_RV rv = method->C_CreateObject(session, tmpl.attrs(), tmpl.count(), &object);
    if (rv != CKR_OK) {
        fail(function, rv);
        return nullptr;
    }
    return p11::list_new_key(token, object, keyClass);
}

} // namespace

extern "C" int PKCS11_generateRSAKey(PKCS11_TOKEN *token, int bits, const char *label, int usage)
{
    return zela::p11Entry<int>([&]() -> int {
        CK_FUNCTION_LIST *method = nullptr;
        CK_SESSION_HANDLE session = 0;
        if (!quiet_session(token, &method, &session))
            return -1;
        const bool signing = usage == 1;
        Template publicKey;
        Template privateKey;
        public_key_template(publicKey, static_cast<CK_ULONG>(bits), label, signing);
        private_key_template(privateKey, label, signing);
        if (publicKey.error() != CKR_OK || privateKey.error() != CKR_OK)
            return module_result(CKR_HOST_MEMORY);

        CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_OBJECT_HANDLE publicObject = 0;
        CK_OBJECT_HANDLE privateObject = 0;
        return module_result(method->C_GenerateKeyPair(session, &mechanism, publicKey.attrs(), publicKey.count(),
                                                       privateKey.attrs(), privateKey.count(), &publicObject,
                                                       &privateObject));
    });
}

extern "C" int PKCS11_store_certificate(PKCS11_TOKEN *token, const unsigned char *data, unsigned int len,
                                        const char *label, const unsigned char *id, size_t id_len)
{
    return zela::p11Entry<int>([&]() -> int {
        Template tmpl;
        certificate_head(tmpl, label, id, id_len);
        subject_of_value(tmpl, data, len);
        certificate_value(tmpl, data, len);
        return create_object(token, tmpl);
    });
}

extern "C" int PKCS11_store_certificate2(PKCS11_TOKEN *token, const unsigned char *data, unsigned int len,
                                         const char *label, const unsigned char *id, size_t id_len,
                                         const unsigned char *subject, unsigned int subject_len,
                                         const unsigned char *issuer, unsigned int issuer_len)
{
    return zela::p11Entry<int>([&]() -> int {
        Template tmpl;
        certificate_head(tmpl, label, id, id_len);
        tmpl.optionalBytes(CKA_SUBJECT, subject, subject_len).optionalBytes(CKA_ISSUER, issuer, issuer_len);
        certificate_value(tmpl, data, len);
        return create_object(token, tmpl);
    });
}

extern "C" int pkcs11_Del_cert(PKCS11_TOKEN *token, PKCS11_CERT *cert)
{
    return zela::p11Entry<int>([&]() -> int { return destroy_object(token, cert); });
}

extern "C" int pkcs11_Del_key(PKCS11_TOKEN *token, PKCS11_KEY *key)
{
    return zela::p11Entry<int>([&]() -> int { return destroy_object(token, key); });
}

extern "C" int PKCS11_store_private_key(PKCS11_TOKEN *token, EVP_PKEY *pk, const char *label, const unsigned char *id,
                                        size_t id_len)
{
    return zela::p11Entry<int>(
        [&]() -> int { return store_key(token, pk, label, id, id_len, true) != nullptr ? 0 : -1; });
}

extern "C" int PKCS11_store_public_key(PKCS11_TOKEN *token, EVP_PKEY *pk, const char *label, const unsigned char *id,
                                       size_t id_len)
{
    return zela::p11Entry<int>(
        [&]() -> int { return store_key(token, pk, label, id, id_len, false) != nullptr ? 0 : -1; });
}

extern "C" int PKCS11_generate_key(PKCS11_TOKEN *token, int algorithm, int bits, const char *label,
                                   const unsigned char *id, size_t id_len)
{
    return zela::p11Entry<int>([&]() -> int {
        if (algorithm != EVP_PKEY_RSA)
            return fail(P11_F_GENERATE_KEY, P11_R_NOT_SUPPORTED);
        ERR_set_mark();
        p11::EvpPkeyPtr pk(bits > 0 ? EVP_RSA_gen(static_cast<unsigned int>(bits)) : nullptr);
        ERR_pop_to_mark();
        if (pk == nullptr)
            return fail(P11_F_GENERATE_KEY, P11_R_KEYGEN_FAILED);

        const PKCS11_KEY *stored = store_key(token, pk.get(), label, id, id_len, true);
        if (stored == nullptr)
            return -1;
        // Storing the public half lists the keys anew, which releases `stored`.
        const std::vector<unsigned char> storedId(stored->priv->id, stored->priv->id + stored->priv->id_len);
        return store_key(token, pk.get(), label, storedId.data(), storedId.size(), false) != nullptr ? 0 : -1;
    });
}
