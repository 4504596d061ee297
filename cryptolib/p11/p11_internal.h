// Private records and shared helpers of the PKCS#11 client layer.
#ifndef ORVANE_P11_INTERNAL_H
#define ORVANE_P11_INTERNAL_H

#include "p11/p11.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>
#include "orvane/OpenSslPtr.h"

constexpr std::uint32_t kModuleMagic = 0xd00bed00;

struct ModuleHandle {
    std::uint32_t magic;
    void *lib;
};

struct PKCS11_CTX_private {
    CK_FUNCTION_LIST *method; // valid while `module` is loaded
    char *init_args;
    ModuleHandle *module; // the module this context loaded, or null
};

struct PKCS11_SLOT_private {
    PKCS11_CTX *parent;
    unsigned char haveSession;
    unsigned char loggedIn;
    CK_SLOT_ID id;
    CK_SESSION_HANDLE session;
};

struct PKCS11_CERT_private {
    PKCS11_TOKEN *parent; // null once the token is gone
    CK_OBJECT_HANDLE object;
    unsigned char id[256];
    size_t id_len;
};

struct PKCS11_KEY_private {
    PKCS11_TOKEN *parent; // null once the token is gone
    CK_OBJECT_HANDLE object;
    unsigned char id[256];
    size_t id_len;
    const PKCS11_KEY_ops *ops;
    int modulus_bytes; // the RSA modulus size once read from the token; 0 before
};

extern const PKCS11_KEY_ops pkcs11_rsa_ops;

namespace p11 {

// ---- OpenSSL's allocator for the layer's C++ records ----

template <class T, class... Args>
T *ossl_new(Args &&...args)
{
    void *memory = OPENSSL_zalloc(sizeof(T));
    return memory != nullptr ? new (memory) T(std::forward<Args>(args)...) : nullptr;
}

template <class T>
void ossl_delete(T *object)
{
    if (object != nullptr) {
        object->~T();
        OPENSSL_free(object);
    }
}

template <class T>
struct OsslAllocator {
    using value_type = T;
    OsslAllocator() = default;
    template <class U>
    OsslAllocator(const OsslAllocator<U> &) noexcept
    {
    }
    T *allocate(std::size_t n)
    {
        void *memory = OPENSSL_malloc(n * sizeof(T));
        if (memory == nullptr)
            throw std::bad_alloc();
        return static_cast<T *>(memory);
    }
    void deallocate(T *p, std::size_t) noexcept { OPENSSL_free(p); }
    template <class U>
    bool operator==(const OsslAllocator<U> &) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const OsslAllocator<U> &) const noexcept
    {
        return false;
    }
};

// ---- Record lists ----

void release_record(PKCS11_CERT &cert);
void release_record(PKCS11_KEY &key);

// One listing of a token's certificates or keys: a contiguous array handed to
// callers as it is. The array only grows while it is being listed; once
// handed out it stays put, so shares of its records stay valid after the
// token drops the list.
template <class Record>
class RecordList {
public:
    RecordList() = default;
    RecordList(const RecordList &) = delete;
    RecordList &operator=(const RecordList &) = delete;
    ~RecordList()
    {
        for (int i = count_ - 1; i >= 0; --i)
            release_record(items_[i]);
        OPENSSL_free(items_);
    }

    Record *items() const { return items_; }
    int size() const { return count_; }
    bool holds(const Record *record) const { return count_ > 0 && record >= items_ && record < items_ + count_; }

    // One more zeroed record at the end, or null.
    Record *grow()
    {
        void *grown = OPENSSL_realloc(items_, (count_ + 1) * sizeof(Record));
        if (grown == nullptr)
            return nullptr;
        items_ = static_cast<Record *>(grown);
        Record *record = &items_[count_++];
        *record = Record{};
        return record;
    }

    // Cuts the records off their token, which is going away.
    void orphan()
    {
        for (int i = 0; i < count_; ++i)
            if (items_[i].priv != nullptr)
                items_[i].priv->parent = nullptr;
    }

private:
    Record *items_ = nullptr;
    int count_ = 0;
};

using CertList = RecordList<PKCS11_CERT>;
using KeyList = RecordList<PKCS11_KEY>;

template <class List>
std::shared_ptr<List> make_list()
{
    try {
        return std::allocate_shared<List>(OsslAllocator<List>());
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

} // namespace p11

struct PKCS11_TOKEN_private {
    explicit PKCS11_TOKEN_private(PKCS11_SLOT *slot) : parent(slot) {}
    ~PKCS11_TOKEN_private();
    PKCS11_TOKEN_private(const PKCS11_TOKEN_private &) = delete;
    PKCS11_TOKEN_private &operator=(const PKCS11_TOKEN_private &) = delete;

    PKCS11_SLOT *parent;
    std::shared_ptr<p11::CertList> certs; // null: not listed
    std::shared_ptr<p11::KeyList> keys;   // null: not listed
    int nprkeys = -1;
    // Dropped lists that some caller still shares.
    std::vector<std::weak_ptr<p11::CertList>> sharedCerts;
    std::vector<std::weak_ptr<p11::KeyList>> sharedKeys;
};

namespace p11 {

// ---- Module access ----

inline CK_FUNCTION_LIST *ctx_method(const PKCS11_CTX *ctx)
{
    return ctx != nullptr && ctx->priv != nullptr ? ctx->priv->method : nullptr;
}

inline CK_FUNCTION_LIST *slot_method(const PKCS11_SLOT *slot)
{
    return slot != nullptr && slot->priv != nullptr ? ctx_method(slot->priv->parent) : nullptr;
}

inline PKCS11_SLOT *token_slot(const PKCS11_TOKEN *token)
{
    return token != nullptr && token->priv != nullptr ? token->priv->parent : nullptr;
}

// The token of a certificate or key record; null once the token is gone.
template <class Record>
PKCS11_TOKEN *record_token(const Record *record)
{
    return record != nullptr && record->priv != nullptr ? record->priv->parent : nullptr;
}

// The slot's session, opened when missing. On failure one entry is queued
// (function `function`) and false comes back.
[[nodiscard]] bool token_session(PKCS11_TOKEN *token, int function, CK_FUNCTION_LIST **method,
                                 CK_SESSION_HANDLE *session);

// Reads one attribute without queuing anything; len is in/out.
CK_RV read_attribute(PKCS11_TOKEN *token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, void *buf, CK_ULONG *len);

// Makes one session call of the module (C_FindObjectsFinal, C_CloseSession)
// however the scope is left.
class SessionCall {
public:
    using Call = CK_RV (*CK_FUNCTION_LIST::*)(CK_SESSION_HANDLE);
    SessionCall(CK_FUNCTION_LIST *method, CK_SESSION_HANDLE session, Call call)
        : method_(method), session_(session), call_(call)
    {
    }
    ~SessionCall() { (method_->*call_)(session_); }
    SessionCall(const SessionCall &) = delete;
    SessionCall &operator=(const SessionCall &) = delete;

private:
    CK_FUNCTION_LIST *method_;
    CK_SESSION_HANDLE session_;
    Call call_;
};

// Lists the token's keys anew and gives the record of `object` in the new
// listing; an object the listing does not show (a public key) is added to
// it. The earlier listing is dropped, not grown: its records may be shared
// and their key objects point at them. Null (with an entry queued) when
// the listing fails.
PKCS11_KEY *list_new_key(PKCS11_TOKEN *token, CK_OBJECT_HANDLE object, CK_OBJECT_CLASS keyClass);

// Releases a key record's EVP_PKEY, first cutting its RSA object off the
// record, so that a reference someone still holds fails cleanly.
void release_key_object(EVP_PKEY *pkey);

using BnPtr = orvane::OsslPtr<BIGNUM, BN_free>;

using EvpPkeyPtr = orvane::OsslPtr<EVP_PKEY, EVP_PKEY_free>;

} // namespace p11

#endif
