// Listing a token's certificates and keys, with the search variants of the
// DIZ and HiCOS cards, and reading a named data object.
#include "p11/p11_internal.h"
#include "export_guard.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstring>

namespace {

// Template values. The class of each search is set just before it runs.
CK_OBJECT_CLASS cert_search_class;
CK_OBJECT_CLASS key_search_class;
CK_BYTE sign_id[] = {'S', 'I', 'G', 'N'};
CK_BYTE keyx_id[] = {'K', 'E', 'Y', 'X'};

CK_ATTRIBUTE cert_search_attrs_DIZ_SIGN[] = {
    {CKA_CLASS, &cert_search_class, sizeof cert_search_class},
    {CKA_ID, sign_id, sizeof sign_id},
};
CK_ATTRIBUTE cert_search_attrs_DIZ_CRYPTO[] = {
    {CKA_CLASS, &cert_search_class, sizeof cert_search_class},
    {CKA_ID, keyx_id, sizeof keyx_id},
};
CK_ATTRIBUTE cert_search_attrs[] = {
    {CKA_CLASS, &cert_search_class, sizeof cert_search_class},
};
// DIZ cards keep their usable key under "SIGN" whatever the usage.
CK_ATTRIBUTE key_search_attrs_DIZ[] = {
    {CKA_CLASS, &key_search_class, sizeof key_search_class},
    {CKA_ID, sign_id, sizeof sign_id},
};
CK_ATTRIBUTE key_search_attrs[] = {
    {CKA_CLASS, &key_search_class, sizeof key_search_class},
};

// Class and identifier of a HiCOS search: "SIGN" for usage 1, else "KEYX".
class UsageTemplate {
public:
    UsageTemplate(CK_OBJECT_CLASS objectClass, int usage)
        : class_(objectClass),
          attrs_{{CKA_CLASS, &class_, sizeof class_}, {CKA_ID, usage == 1 ? sign_id : keyx_id, sizeof sign_id}}
    {
    }
    UsageTemplate(const UsageTemplate &) = delete;
    UsageTemplate &operator=(const UsageTemplate &) = delete;

    CK_ATTRIBUTE *attrs() { return attrs_; }
    static constexpr CK_ULONG size = 2;

private:
    CK_OBJECT_CLASS class_;
    CK_ATTRIBUTE attrs_[2];
};

// Runs one search on the token's session and hands every object found to
// `found`, which answers < 0 to fail the search and > 0 to end it early.
template <class Found>
int find_objects(PKCS11_TOKEN *token, CK_ATTRIBUTE *tmpl, CK_ULONG count, int function, Found found)
{
    CK_FUNCTION_LIST *method = nullptr;
    CK_SESSION_HANDLE session = 0;
    if (!p11::token_session(token, function, &method, &session))
        return -1;

    CK_RV rv = method->C_FindObjectsInit(session, tmpl, count);
    if (rv != CKR_OK) {
        P11err(function, rv);
        return -1;
    }
    p11::SessionCall finish(method, session, &CK_FUNCTION_LIST::C_FindObjectsFinal);
    for (;;) {
        CK_OBJECT_HANDLE object = 0;
        CK_ULONG got = 0;
        rv = method->C_FindObjects(session, &object, 1, &got);
        if (rv != CKR_OK) {
            P11err(function, rv);
            return -1;
        }
        if (got == 0)
            return 0;
        const int answer = found(object);
        if (answer != 0)
            return answer < 0 ? -1 : 0;
    }
}

// ---- Record constructors ----

// Label and identifier of a new record. They are optional: a read that fails
// leaves the field empty and queues nothing.
template <class Record>
void read_names(PKCS11_TOKEN *token, CK_OBJECT_HANDLE object, Record &record)
{
    char label[256];
    CK_ULONG len = sizeof label;
    if (p11::read_attribute(token, object, CKA_LABEL, label, &len) == CKR_OK && len <= sizeof label)
        record.label = OPENSSL_strndup(label, len);

    unsigned char id[256];
    len = sizeof id;
    if (p11::read_attribute(token, object, CKA_ID, id, &len) != CKR_OK || len > sizeof id)
        return;
    // An empty identifier is still an identifier: a zero-length copy.
    record.id = static_cast<unsigned char *>(len > 0 ? OPENSSL_memdup(id, len) : OPENSSL_zalloc(1));
    record.id_len = record.id != nullptr ? len : 0;
    // The private copy holds at most 255 bytes; a longer identifier leaves it empty.
    if (len < sizeof record.priv->id) {
        std::memcpy(record.priv->id, id, len);
        record.priv->id_len = len;
    }
}

// A new record at the end of `list` for `object`, with its label and
// identifier read; null (with an entry queued) when memory runs out.
template <class Record, class Private, class List>
Record *add_record(List &list, PKCS11_TOKEN *token, CK_OBJECT_HANDLE object, int function)
{
    Record *record = list.grow();
    if (record != nullptr)
        record->priv = static_cast<Private *>(OPENSSL_zalloc(sizeof(Private)));
    if (record == nullptr || record->priv == nullptr) {
        P11err(function, CKR_HOST_MEMORY);
        return nullptr;
    }
    record->priv->parent = token;
    record->priv->object = object;
    read_names(token, object, *record);
    return record;
}

// The certificate in the object's value; a value that is missing, too long or
// not DER leaves it null and leaves the error queue as it was.
X509 *read_x509(PKCS11_TOKEN *token, CK_OBJECT_HANDLE object)
{
    unsigned char der[4096];
    CK_ULONG len = sizeof der;
    if (p11::read_attribute(token, object, CKA_VALUE, der, &len) != CKR_OK || len > sizeof der)
        return nullptr;
    ERR_set_mark();
    const unsigned char *cursor = der;
    X509 *x509 = d2i_X509(nullptr, &cursor, static_cast<long>(len));
    ERR_pop_to_mark();
    return x509;
}

int pkcs11_init_cert(PKCS11_TOKEN *token, CK_OBJECT_HANDLE object)
{
    CK_CERTIFICATE_TYPE type = 0;
    if (pkcs11_getattr(token, object, CKA_CERTIFICATE_TYPE, &type, sizeof type) < 0)
        return -1;
    // Every certificate object gets a record, whatever its type.
    PKCS11_CERT *cert =
        add_record<PKCS11_CERT, PKCS11_CERT_private>(*token->priv->certs, token, object, P11_F_ENUM_CERTS);
    if (cert == nullptr)
        return -1;
    cert->x509 = read_x509(token, object);
    return 0;
}

int pkcs11_init_key(PKCS11_TOKEN *token, CK_OBJECT_HANDLE object, CK_OBJECT_CLASS keyClass)
{
    CK_KEY_TYPE type = 0;
    if (pkcs11_getattr(token, object, CKA_KEY_TYPE, &type, sizeof type) < 0)
        return -1;
    if (type != CKK_RSA)
        return 0;
    PKCS11_KEY *key = add_record<PKCS11_KEY, PKCS11_KEY_private>(*token->priv->keys, token, object, P11_F_ENUM_KEYS);
    if (key == nullptr)
        return -1;
    key->isPrivate = keyClass == CKO_PRIVATE_KEY ? 1 : 0;
    key->priv->ops = &pkcs11_rsa_ops;
    return 0;
}

// ---- Searches ----

int pkcs11_next_cert(PKCS11_TOKEN *token, CK_ATTRIBUTE *tmpl, CK_ULONG count)
{
    return find_objects(token, tmpl, count, P11_F_ENUM_CERTS,
                        [token](CK_OBJECT_HANDLE object) { return pkcs11_init_cert(token, object); });
}

int pkcs11_find_certs(PKCS11_TOKEN *token)
{
    cert_search_class = CKO_CERTIFICATE;
    return pkcs11_next_cert(token, cert_search_attrs, 1);
}

int pkcs11_find_certs_DIZ(PKCS11_TOKEN *token)
{
    cert_search_class = CKO_CERTIFICATE;
    return pkcs11_next_cert(token, v_CertTypeTmp == 2 ? cert_search_attrs_DIZ_CRYPTO : cert_search_attrs_DIZ_SIGN, 2);
}

int pkcs11_find_certs_hicos(PKCS11_TOKEN *token, int usage)
{
    UsageTemplate tmpl(CKO_CERTIFICATE, usage);
    return pkcs11_next_cert(token, tmpl.attrs(), UsageTemplate::size);
}

int pkcs11_next_key(PKCS11_TOKEN *token, CK_ATTRIBUTE *tmpl, CK_ULONG count, CK_OBJECT_CLASS keyClass)
{
    return find_objects(token, tmpl, count, P11_F_ENUM_KEYS, [token, keyClass](CK_OBJECT_HANDLE object) {
        return pkcs11_init_key(token, object, keyClass);
    });
}

int pkcs11_find_keys(PKCS11_TOKEN *token, CK_OBJECT_CLASS keyClass)
{
    key_search_class = keyClass;
    return pkcs11_next_key(token, key_search_attrs, 1, keyClass);
}

int pkcs11_find_keys_DIZ(PKCS11_TOKEN *token, CK_OBJECT_CLASS keyClass)
{
    key_search_class = keyClass;
    return pkcs11_next_key(token, key_search_attrs_DIZ, 2, keyClass);
}

int pkcs11_find_keys_hicos(PKCS11_TOKEN *token, CK_OBJECT_CLASS keyClass, int usage)
{
    UsageTemplate tmpl(keyClass, usage);
    return pkcs11_next_key(token, tmpl.attrs(), UsageTemplate::size, keyClass);
}

// ---- Cached lists ----

void drop_list(PKCS11_TOKEN *token, const std::shared_ptr<p11::CertList> &)
{
    pkcs11_destroy_certs(token);
}

void drop_list(PKCS11_TOKEN *token, const std::shared_ptr<p11::KeyList> &)
{
    pkcs11_destroy_keys(token);
}

// Makes sure `list` is cached, filling a new one with `search`; a failed
// search drops the list so that the next call lists again.
template <class List, class Search>
bool listed(PKCS11_TOKEN *token, std::shared_ptr<List> &list, int function, Search search)
{
    if (list != nullptr)
        return true;
    list = p11::make_list<List>();
    if (list == nullptr) {
        P11err(function, CKR_HOST_MEMORY);
        return false;
    }
    if (search() == 0)
        return true;
    drop_list(token, list);
    return false;
}

int hand_out_certs(PKCS11_TOKEN *token, PKCS11_CERT **certs, unsigned int *ncerts)
{
    *certs = token->priv->certs->items();
    *ncerts = static_cast<unsigned int>(token->priv->certs->size());
    return 0;
}

int hand_out_keys(PKCS11_TOKEN *token, PKCS11_KEY **keys, unsigned int *nkeys)
{
    token->priv->nprkeys = token->priv->keys->size();
    *keys = token->priv->keys->items();
    *nkeys = static_cast<unsigned int>(token->priv->nprkeys);
    return 0;
}

} // namespace

extern "C" int PKCS11_enumerate_certs(PKCS11_TOKEN *token, PKCS11_CERT **certs, unsigned int *ncerts)
{
    return zela::p11Entry<int>([&]() -> int {
        if (!listed(token, token->priv->certs, P11_F_ENUM_CERTS, [token] { return pkcs11_find_certs_DIZ(token); }))
            return -1;
        if (token->priv->certs->size() > 0)
            return hand_out_certs(token, certs, ncerts);

        // Not a DIZ card (or an empty cached list): every certificate.
        if (pkcs11_find_certs(token) < 0) {
            pkcs11_destroy_certs(token);
            return -1;
        }
        return hand_out_certs(token, certs, ncerts);
    });
}

extern "C" int PKCS11_enumerate_certs_hicos(PKCS11_TOKEN *token, PKCS11_CERT **certs, unsigned int *ncerts, int usage)
{
    return zela::p11Entry<int>([&]() -> int {
        if (!listed(token, token->priv->certs, P11_F_ENUM_CERTS,
                    [token, usage] { return pkcs11_find_certs_hicos(token, usage); }))
            return -1;
        return hand_out_certs(token, certs, ncerts);
    });
}

extern "C" int PKCS11_enumerate_keys(PKCS11_TOKEN *token, PKCS11_KEY **keys, unsigned int *nkeys)
{
    return zela::p11Entry<int>([&]() -> int {
        // The DIZ "SIGN" key comes first; the search for all private keys lists
        // it a second time.
        if (!listed(token, token->priv->keys, P11_F_ENUM_KEYS, [token] {
                return pkcs11_find_keys_DIZ(token, CKO_PRIVATE_KEY) < 0 ? -1 : pkcs11_find_keys(token, CKO_PRIVATE_KEY);
            }))
            return -1;
        return hand_out_keys(token, keys, nkeys);
    });
}

extern "C" int PKCS11_enumerate_keys_hicos(PKCS11_TOKEN *token, PKCS11_KEY **keys, unsigned int *nkeys, int usage)
{
    return zela::p11Entry<int>([&]() -> int {
        if (!listed(token, token->priv->keys, P11_F_ENUM_KEYS, [token, usage] {
                return pkcs11_find_keys_hicos(token, CKO_PUBLIC_KEY, usage) < 0
                           ? -1
                           : pkcs11_find_keys_hicos(token, CKO_PRIVATE_KEY, usage);
            }))
            return -1;
        return hand_out_keys(token, keys, nkeys);
    });
}

PKCS11_KEY *p11::list_new_key(PKCS11_TOKEN *token, CK_OBJECT_HANDLE object, CK_OBJECT_CLASS keyClass)
{
    pkcs11_destroy_keys(token);
    PKCS11_KEY *keys = nullptr;
    unsigned int nkeys = 0;
    if (PKCS11_enumerate_keys(token, &keys, &nkeys) < 0)
        return nullptr;
    for (unsigned int i = 0; i < nkeys; ++i)
        if (keys[i].priv->object == object)
            return &keys[i];
    // Nobody holds the new listing yet, so it may still grow.
    p11::KeyList &list = *token->priv->keys;
    if (pkcs11_init_key(token, object, keyClass) < 0 || list.size() == static_cast<int>(nkeys))
        return nullptr;
    hand_out_keys(token, &keys, &nkeys);
    return &keys[nkeys - 1];
}

extern "C" int PKCS11_find_Data_by_label(PKCS11_TOKEN *token, const char *label, char *buf)
{
    return zela::p11Entry<int>([&]() -> int {
        key_search_class = CKO_DATA;
        CK_ATTRIBUTE tmpl[] = {
            {CKA_CLASS, &key_search_class, sizeof key_search_class},
            {CKA_LABEL, const_cast<char *>(label), std::strlen(label)},
        };
        bool found = false;
        const int rc = find_objects(token, tmpl, 2, P11_F_ENUM_KEYS, [&](CK_OBJECT_HANDLE object) {
            // The buffer holds 255 bytes; reading at most 254 keeps the text
            // terminated. A value that cannot be read is not found.
            std::memset(buf, 0, 255);
            size_t room = 254;
            found = pkcs11_getattr_var(token, object, CKA_VALUE, buf, &room) == 0;
            return 1;
        });
        return rc == 0 && found ? 0 : -1;
    });
}
