// Lifetime of a token's certificate and key lists and of shares of their
// records.
#include "p11/p11_internal.h"
#include "p11/p11_share.h"
#include "export_guard.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>

// Lets a caller keep one certificate or key usable after the token has dropped the list it came
// from. A share counts as an owner of the whole list, so a list whose use count is above one when
// dropped is remembered in sharedCerts or sharedKeys. Later share requests search the current list
// and then the remembered ones, and the token's destructor orphans those still held. v_CertTypeTmp
// is a single process-wide value, and changing it can drop a token's certificate list.
int v_CertTypeTmp = 0; // declared with C linkage in p11.h

namespace {

template <class List>
using Shared = std::vector<std::weak_ptr<List>>;

// The token lets go of its list; a list that a caller still shares is
// remembered so it can be cut off when the token goes away.
template <class List>
void drop_list(std::shared_ptr<List> &list, Shared<List> &shared)
{
    if (list == nullptr)
        return;
    if (list.use_count() > 1) {
        // Pruning expired entries before each push keeps repeated drops from piling up dead weak
        // pointers.
        shared.erase(std::remove_if(shared.begin(), shared.end(),
                                    [](const std::weak_ptr<List> &weak) { return weak.expired(); }),
                     shared.end());
        shared.push_back(list);
    }
    list.reset();
}

template <class List>
void orphan_lists(std::shared_ptr<List> &list, Shared<List> &shared)
{
    // Dropping first puts a current list that is still shared into `shared`, so the loop below
    // reaches it along with the older ones.
    drop_list(list, shared);
    for (const std::weak_ptr<List> &weak : shared)
        if (std::shared_ptr<List> held = weak.lock())
            held->orphan();
    shared.clear();
}

// The result points at the record but owns its list, so the neighbouring records stay alive too.
// Null when none of these lists holds the record.
template <class Record, class List>
std::shared_ptr<Record> share_record(const std::shared_ptr<List> &current, const Shared<List> &shared, Record *record)
{
    if (current != nullptr && current->holds(record))
        return std::shared_ptr<Record>(current, record);
    for (const std::weak_ptr<List> &weak : shared) {
        std::shared_ptr<List> held = weak.lock();
        if (held != nullptr && held->holds(record))
            return std::shared_ptr<Record>(held, record);
    }
    return nullptr;
}

template <class Record>
PKCS11_TOKEN_private *owner_of(const Record *record)
{
    if (record == nullptr || record->priv == nullptr || record->priv->parent == nullptr)
        return nullptr;
    return record->priv->parent->priv;
}

} // namespace

namespace {

// What certificate and key records have in common.
template <class Record>
void release_names(Record &record)
{
    OPENSSL_free(record.label);
    OPENSSL_free(record.id);
    OPENSSL_free(record.priv);
    record = Record{};
}

} // namespace

void p11::release_record(PKCS11_CERT &cert)
{
    // Freed first, because release_names overwrites the whole record and this pointer with it.
    X509_free(cert.x509);
    release_names(cert);
}

void p11::release_record(PKCS11_KEY &key)
{
    p11::release_key_object(key.evp_key);
    release_names(key);
}

PKCS11_TOKEN_private::~PKCS11_TOKEN_private()
{
    orphan_lists(certs, sharedCerts);
    orphan_lists(keys, sharedKeys);
}

extern "C" void pkcs11_destroy_certs(PKCS11_TOKEN *token)
{
    zela::p11Entry([&] { drop_list(token->priv->certs, token->priv->sharedCerts); });
}

extern "C" void pkcs11_destroy_keys(PKCS11_TOKEN *token)
{
    zela::p11Entry([&] {
        drop_list(token->priv->keys, token->priv->sharedKeys);
        token->priv->nprkeys = -1;
    });
}

// With 1 stored, passing 1 keeps the certificates and passing 2 drops them; with 0 stored, no
// value drops them.
extern "C" void setVCertTypeTmp(int usage, PKCS11_TOKEN *token)
{
    zela::p11Entry([&] {
        if (v_CertTypeTmp != 0 && v_CertTypeTmp != usage)
            pkcs11_destroy_certs(token);
        v_CertTypeTmp = usage;
    });
}

std::shared_ptr<PKCS11_CERT> pkcs11_share_cert(PKCS11_CERT *cert)
{
    PKCS11_TOKEN_private *owner = owner_of(cert);
    return owner != nullptr ? share_record(owner->certs, owner->sharedCerts, cert) : nullptr;
}

std::shared_ptr<PKCS11_KEY> pkcs11_share_key(PKCS11_KEY *key)
{
    PKCS11_TOKEN_private *owner = owner_of(key);
    return owner != nullptr ? share_record(owner->keys, owner->sharedKeys, key) : nullptr;
}
