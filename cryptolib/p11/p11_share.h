// Shares of certificate and key records for code that keeps them across
// calls (the selected certificate and its key).
//
// A token's lists are caches: login, logout and a new listing drop them. A
// share keeps the listing it came from alive after the drop, so the record,
// its X509 and its key object stay valid. When the token itself goes away
// (its slot is released or described again) shared records are cut off from
// it: operations on them fail instead of reaching a dead token.
#ifndef ORVANE_P11_SHARE_H
#define ORVANE_P11_SHARE_H

#include <memory>

#include "p11/p11.h"

// A share of a record from one of its token's listings, or null when the
// record belongs to no listing of a live token.
std::shared_ptr<PKCS11_CERT> pkcs11_share_cert(PKCS11_CERT *cert);
std::shared_ptr<PKCS11_KEY> pkcs11_share_key(PKCS11_KEY *key);

#endif
