// Store and chain routines written for the toolkit on OpenSSL 3's public
// store interface.
#include "toolkit/openssl_modify.h"
#include "toolkit/QZXCrypt.h"

#include "orvane/OpenSslPtr.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <set>

namespace {

using AkidPtr = orvane::OsslPtr<AUTHORITY_KEYID, AUTHORITY_KEYID_free>;
using ObjectPtr = orvane::OsslPtr<X509_OBJECT, X509_OBJECT_free>;

// Decodes the CRL's authority key identifier into an object the caller owns. The result is null
// when the extension is absent or cannot be decoded.
AkidPtr crlAkid(const X509_CRL* crl)
{
    return AkidPtr(
        static_cast<AUTHORITY_KEYID*>(X509_CRL_get_ext_d2i(crl, NID_authority_key_identifier, nullptr, nullptr)));
}

// Compares names and key identifiers through OpenSSL; the signature is not checked here but later
// in walk.
bool selfIssued(X509* certificate)
{
    return X509_check_issued(certificate, certificate) == X509_V_OK;
}

// The name returned still belongs to the list and must not outlive it. Entries of other types,
// such as DNS names, are passed over.
const X509_NAME* firstDirectoryName(const GENERAL_NAMES* names)
{
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_DIRNAME)
            return name->d.directoryName;
    }
    return nullptr;
}

// Records an error of the walk and asks the callback whether to go on.
bool report(X509_STORE_CTX* context, X509_STORE_CTX_verify_cb callback, int error, X509* current, int depth)
{
    X509_STORE_CTX_set_error(context, error);
    X509_STORE_CTX_set_error_depth(context, depth);
    X509_STORE_CTX_set_current_cert(context, current);
    return callback(0, context) != 0;
}

// The CRL check of one certificate against its issuer's CRL.
bool checkCrl(X509_STORE_CTX* context, X509_STORE_CTX_verify_cb callback, X509* certificate, X509* issuer, int depth,
              const std::time_t* verificationTime)
{
    // True lets the walk continue, false stops it. An error the callback accepts does not end the
    // checks, so one certificate can lead to several reports.
    X509_CRL* crl = nullptr;
    if (qzxCrypt_X509_STORE_CTX_get_crl(&crl, context, issuer) != 1) {
        ERR_clear_error();
        // A missing CRL is reported only for the leaf at depth 0; certificates above it pass
        // without one.
        return depth != 0 || report(context, callback, X509_V_ERR_UNABLE_TO_GET_CRL, certificate, depth);
    }
    orvane::OsslPtr<X509_CRL, X509_CRL_free> owned(crl);
    // CRL validity is judged at the current time.
    const std::time_t now = std::time(nullptr);
    // The comparison gives -1, 0 or 1 for a time before, at or after now, and -2 for one that
    // cannot be read, which gets its own error.
    const int last = ASN1_TIME_cmp_time_t(X509_CRL_get0_lastUpdate(crl), now);
    if (last == -2 && !report(context, callback, X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD, certificate, depth))
        return false;
    if (last == 1 && !report(context, callback, X509_V_ERR_CRL_NOT_YET_VALID, certificate, depth))
        return false;
    // The next update is optional in a CRL; without it there is no expiry to check.
    if (const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl)) {
        const int until = ASN1_TIME_cmp_time_t(next, now);
        if (until == -2 && !report(context, callback, X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD, certificate, depth))
            return false;
        if (until == -1 && !report(context, callback, X509_V_ERR_CRL_HAS_EXPIRED, certificate, depth))
            return false;
    }
    ASN1_TIME* date = nullptr;
    // The result is 0 or already an error code, possibly one with the reason added, and goes to
    // the callback unchanged. The date is a copy owned here.
    const int revoked = X509_revoked(crl, certificate, &date);
    orvane::OsslPtr<ASN1_TIME, ASN1_TIME_free> ownedDate(date);
    if (revoked == 0)
        return true;
    // With a verification time, a revocation after it does not count.
    if (verificationTime != nullptr && date != nullptr && ASN1_TIME_cmp_time_t(date, *verificationTime) > 0)
        return true;
    return report(context, callback, revoked, certificate, depth);
}

// Checks the chain already stored in the context, from its top down to the leaf at index 0, each
// certificate against the one above it. Returns 1 when the leaf is reached and 0 when the callback
// stops the walk or there is no chain.
int walk(X509_STORE_CTX* context, bool withCrls)
{
    X509_STORE_CTX_verify_cb callback = X509_STORE_CTX_get_verify_cb(context);
    if (callback == nullptr)
        callback = null_callback;
    const X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context);
    // The time set in the parameters counts only when its flag is on; otherwise certificates are
    // judged at the current time.
    const bool checkTime =
        (X509_VERIFY_PARAM_get_flags(const_cast<X509_VERIFY_PARAM*>(parameters)) & X509_V_FLAG_USE_CHECK_TIME) != 0;
    const std::time_t at = checkTime ? X509_VERIFY_PARAM_get_time(parameters) : std::time(nullptr);
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context);
    int n = sk_X509_num(chain) - 1;
    if (n < 0)
        return 0;
    X509* issuer = sk_X509_value(chain, n);
    X509* subject = issuer;
    // A self-issued top is checked against its own key. Otherwise the top serves only as issuer:
    // in a chain of three, n drops from 2 to 1 and the checks begin with the middle certificate. A
    // lone certificate without its issuer cannot be verified, so the callback alone decides.
    if (!selfIssued(issuer)) {
        if (n == 0)
            return report(context, callback, X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, issuer, 0) ? 1 : 0;
        subject = sk_X509_value(chain, --n);
    }
    // The walk keeps its own marks of the certificates whose signature and
    // start date it has checked.
    std::set<X509*> verified;
    while (n >= 0) {
        X509_STORE_CTX_set_error_depth(context, n);
        // The marks go by pointer, so a certificate object standing twice in the chain is verified
        // once. The end date and the CRL are outside this test and are checked at each position.
        if (verified.count(subject) == 0) {
            EVP_PKEY* key = X509_get0_pubkey(issuer);
            if (key == nullptr) {
                if (!report(context, callback, X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY, issuer, n))
                    return 0;
            } else if (X509_verify(subject, key) <= 0) {
                ERR_clear_error();
                if (!report(context, callback, X509_V_ERR_CERT_SIGNATURE_FAILURE, subject, n))
                    return 0;
            }
            const int start = ASN1_TIME_cmp_time_t(X509_get0_notBefore(subject), at);
            if (start == -2 && !report(context, callback, X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD, subject, n))
                return 0;
            if (start == 1 && !report(context, callback, X509_V_ERR_CERT_NOT_YET_VALID, subject, n))
                return 0;
            verified.insert(subject);
        }
        const int end = ASN1_TIME_cmp_time_t(X509_get0_notAfter(subject), at);
        if (end == -2 && !report(context, callback, X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, subject, n))
            return 0;
        if (end == -1 && !report(context, callback, X509_V_ERR_CERT_HAS_EXPIRED, subject, n))
            return 0;
        if (withCrls && !checkCrl(context, callback, subject, issuer, n, checkTime ? &at : nullptr))
            return 0;
        // Tells the callback about the finished certificate with ok set to 1. It can still end the
        // walk by returning 0.
        X509_STORE_CTX_set_current_cert(context, subject);
        if (callback(1, context) == 0)
            return 0;
        if (--n >= 0) {
            // One step down: the certificate just checked becomes the issuer of the next.
            issuer = subject;
            subject = sk_X509_value(chain, n);
        }
    }
    return 1;
}

} // namespace

// Stands in when the context has no callback. It hands back ok, so the first reported error ends
// the walk.
int null_callback(int ok, X509_STORE_CTX*)
{
    return ok;
}

// Returns 0 if the CRL can come from this certificate and -1 if not. Signatures are not looked at.
// Callers that found the pair by name pass compareNames as false.
int X509_CRL_issuer_by(X509_CRL* crl, X509* certificate, bool compareNames)
{
    if (compareNames && X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(certificate)) != 0)
        return -1;
    // Version 0 is a v1 CRL, which has no extensions to compare, so the name has to do. The same
    // holds below for a certificate without a key identifier.
    if (X509_CRL_get_version(crl) == 0)
        return 0;
    const ASN1_OCTET_STRING* keyId = X509_get0_subject_key_id(certificate);
    if (keyId == nullptr)
        return 0;
    AkidPtr akid = crlAkid(crl);
    if (!akid)
        return -1;
    // Each part of the identifier is compared only if present, and one mismatch is enough to
    // refuse.
    if (akid->keyid != nullptr && ASN1_OCTET_STRING_cmp(akid->keyid, keyId) != 0)
        return -1;
    if (akid->serial != nullptr && ASN1_INTEGER_cmp(akid->serial, X509_get0_serialNumber(certificate)) != 0)
        return -1;
    // The identifier names the issuer of the signing certificate, to go with its serial number,
    // hence the comparison with the certificate's issuer and not its subject.
    if (const X509_NAME* name = akid->issuer != nullptr ? firstDirectoryName(akid->issuer) : nullptr) {
        if (X509_NAME_cmp(name, X509_get_issuer_name(certificate)) != 0)
            return -1;
    }
    return 0;
}

// 0 means same issuer name and, as far as the identifiers tell, same key. Key identifiers decide
// when both CRLs have them, serial numbers otherwise; with neither to compare, the CRLs count as
// equal. Dates and numbers of the CRLs play no part.
int X509_CRL_cmp1(const X509_CRL* a, const X509_CRL* b)
{
    if (const int names = X509_NAME_cmp(X509_CRL_get_issuer(a), X509_CRL_get_issuer(b)))
        return names;
    const AkidPtr first = crlAkid(a), second = crlAkid(b);
    ERR_clear_error();
    if (!first && !second)
        return 0;
    if (!first)
        return 1;
    if (!second)
        return -1;
    if (first->keyid != nullptr && second->keyid != nullptr) {
        if (const int keys = ASN1_OCTET_STRING_cmp(first->keyid, second->keyid))
            return keys;
        return 0;
    }
    if (first->serial != nullptr && second->serial != nullptr)
        return ASN1_INTEGER_cmp(first->serial, second->serial);
    return 0;
}

// Finds the list's entry equal to object: for certificates the same certificate, for CRLs one of
// the same issuer and key. The result still belongs to the list, so the caller holds the store's
// lock while using it.
X509_OBJECT* X509_OBJECT_retrieve_match1(STACK_OF(X509_OBJECT) * list, X509_OBJECT* object)
{
    const X509_LOOKUP_TYPE type = X509_OBJECT_get_type(object);
    const X509_NAME* name = type == X509_LU_X509 ? X509_get_subject_name(X509_OBJECT_get0_X509(object))
                                                 : X509_CRL_get_issuer(X509_OBJECT_get0_X509_CRL(object));
    const int first = X509_OBJECT_idx_by_subject(list, type, name);
    if (first < 0)
        return nullptr;
    // Several entries can share a name, so the search goes on past the first.
    for (int i = first; i < sk_X509_OBJECT_num(list); ++i) {
        X509_OBJECT* candidate = sk_X509_OBJECT_value(list, i);
        if (X509_OBJECT_get_type(candidate) != type)
            continue;
        if (type == X509_LU_X509 && X509_cmp(X509_OBJECT_get0_X509(candidate), X509_OBJECT_get0_X509(object)) == 0)
            return candidate;
        if (type == X509_LU_CRL &&
            X509_CRL_cmp1(X509_OBJECT_get0_X509_CRL(candidate), X509_OBJECT_get0_X509_CRL(object)) == 0)
            return candidate;
    }
    return nullptr;
}

// Returns 1 when added. A certificate already in the store gives 0 with an error queued.
int qzxCrypt_X509_STORE_add_cert1(X509_STORE* store, X509* certificate)
{
    if (store == nullptr || certificate == nullptr)
        return 0;
    ObjectPtr object(X509_OBJECT_new());
    if (!object || X509_OBJECT_set1_X509(object.get(), certificate) != 1) {
        ERR_raise(ERR_LIB_X509, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    // Search and insertion share one lock, so that no other thread can add the same certificate in
    // between.
    X509_STORE_lock(store);
    STACK_OF(X509_OBJECT)* list = X509_STORE_get0_objects(store);
    int added = 0;
    if (X509_OBJECT_retrieve_match1(list, object.get()) != nullptr)
        ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
    else if (sk_X509_OBJECT_push(list, object.get()) > 0)
        added = 1, object.release();
    X509_STORE_unlock(store);
    return added;
}

// Adds a CRL, first removing the one that matches it by issuer and key. No dates are compared: the
// CRL added last stays.
int qzxCrypt_X509_STORE_add_crl1(X509_STORE* store, X509_CRL* crl)
{
    if (store == nullptr || crl == nullptr)
        return 0;
    ObjectPtr object(X509_OBJECT_new());
    if (!object || X509_OBJECT_set1_X509_CRL(object.get(), crl) != 1)
        return 0;
    X509_STORE_lock(store);
    STACK_OF(X509_OBJECT)* list = X509_STORE_get0_objects(store);
    // A newer CRL of the same issuer and key takes the older one's place.
    if (X509_OBJECT* older = X509_OBJECT_retrieve_match1(list, object.get())) {
        // Deleting from the list only unlinks the object, so it has to be freed separately.
        sk_X509_OBJECT_delete_ptr(list, older);
        X509_OBJECT_free(older);
    }
    const int added = sk_X509_OBJECT_push(list, object.get()) > 0 ? 1 : 0;
    if (added)
        object.release();
    X509_STORE_unlock(store);
    ERR_clear_error();
    return added;
}

int qzxCrypt_X509_STORE_CTX_get_crl_issuer(X509** out, X509_STORE_CTX* context, X509_CRL* crl)
{
    const X509_NAME* name = X509_CRL_get_issuer(crl);
    ObjectPtr found(X509_STORE_CTX_get_obj_by_subject(context, X509_LU_X509, const_cast<X509_NAME*>(name)));
    if (!found)
        return 0;
    X509* candidate = X509_OBJECT_get0_X509(found.get());
    // The lookup already matched the name, so only the key details are tested. The scan below does
    // compare names, as entries further on may have other ones.
    if (X509_CRL_issuer_by(crl, candidate, false) != 0) {
        STACK_OF(X509_OBJECT)* list = X509_STORE_get0_objects(X509_STORE_CTX_get0_store(context));
        const int first = X509_OBJECT_idx_by_subject(list, X509_LU_X509, name);
        if (first < 0)
            return 0;
        for (int i = first; i < sk_X509_OBJECT_num(list); ++i) {
            X509_OBJECT* object = sk_X509_OBJECT_value(list, i);
            if (X509_OBJECT_get_type(object) != X509_LU_X509)
                return 0;
            if (X509_CRL_issuer_by(crl, X509_OBJECT_get0_X509(object), true) == 0) {
                candidate = X509_OBJECT_get0_X509(object);
                break;
            }
        }
    }
    // The object found drops its reference on return, so the caller gets one of its own to free.
    if (X509_up_ref(candidate) != 1)
        return -1;
    *out = candidate;
    return 1;
}

// Finds a CRL issued by the certificate. Returns 1 with a reference the caller must free, 0 if
// none fits, and -1 if the reference cannot be taken.
int qzxCrypt_X509_STORE_CTX_get_crl(X509_CRL** out, X509_STORE_CTX* context, X509* certificate)
{
    const X509_NAME* name = X509_get_subject_name(certificate);
    ObjectPtr found(X509_STORE_CTX_get_obj_by_subject(context, X509_LU_CRL, const_cast<X509_NAME*>(name)));
    if (!found)
        return 0;
    X509_CRL* candidate = X509_OBJECT_get0_X509_CRL(found.get());
    if (X509_CRL_issuer_by(candidate, certificate, false) != 0) {
        candidate = nullptr;
        STACK_OF(X509_OBJECT)* list = X509_STORE_get0_objects(X509_STORE_CTX_get0_store(context));
        const int first = X509_OBJECT_idx_by_subject(list, X509_LU_CRL, name);
        // When the name is not in the list, the loop starts at its end and does not run, which
        // leads to the 0 below.
        for (int i = first < 0 ? sk_X509_OBJECT_num(list) : first; i < sk_X509_OBJECT_num(list); ++i) {
            X509_OBJECT* object = sk_X509_OBJECT_value(list, i);
            if (X509_OBJECT_get_type(object) != X509_LU_CRL)
                break;
            if (X509_CRL_issuer_by(X509_OBJECT_get0_X509_CRL(object), certificate, true) == 0) {
                candidate = X509_OBJECT_get0_X509_CRL(object);
                break;
            }
        }
        if (candidate == nullptr)
            return 0;
    }
    if (X509_CRL_up_ref(candidate) != 1)
        return -1;
    *out = candidate;
    return 1;
}

// Returns 0 if the certificate's serial number is not listed, otherwise an error code for the
// callback. Only serial numbers are compared, so the CRL must already be known to belong to the
// certificate's issuer. A date stored through revocationDate is a copy the caller frees.
int X509_revoked(X509_CRL* crl, X509* certificate, ASN1_TIME** revocationDate)
{
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
    if (serial == nullptr)
        return 0;
    STACK_OF(X509_REVOKED)* entries = X509_CRL_get_REVOKED(crl);
    for (int i = 0; i < sk_X509_REVOKED_num(entries); ++i) {
        X509_REVOKED* entry = sk_X509_REVOKED_value(entries, i);
        if (ASN1_INTEGER_cmp(X509_REVOKED_get0_serialNumber(entry), serial) != 0)
            continue;
        if (revocationDate != nullptr)
            *revocationDate = ASN1_STRING_dup(X509_REVOKED_get0_revocationDate(entry));
        orvane::OsslPtr<ASN1_ENUMERATED, ASN1_ENUMERATED_free> reason(
            static_cast<ASN1_ENUMERATED*>(X509_REVOKED_get_ext_d2i(entry, NID_crl_reason, nullptr, nullptr)));
        if (!reason)
            return X509_V_ERR_CERT_REVOKED;
        const long code = ASN1_ENUMERATED_get(reason.get());
        // Reasons 0 to 6 and 8 are added to the base, so 1 becomes kQzxRevokedBase + 1. Others,
        // such as 7 or 9, give the plain revoked error.
        if ((code >= 0 && code <= 6) || code == 8)
            return kQzxRevokedBase + static_cast<int>(code);
        return X509_V_ERR_CERT_REVOKED;
    }
    return 0;
}

int qzxCrypt_cert_verify(X509_STORE_CTX* context)
{
    return walk(context, false);
}
int qzxCrypt_cert_crl_verify(X509_STORE_CTX* context)
{
    return walk(context, true);
}

// Reason 0, unspecified, has no code of its own and falls to the default with the unknown ones.
uint32_t qzxRevocationCode(long reason)
{
    switch (reason) {
    case 1: return QZX_REVOKED_KEY_COMPROMISE;
    case 2: return QZX_REVOKED_CA_COMPROMISE;
    case 3: return QZX_REVOKED_AFFILIATION_CHANGED;
    case 4: return QZX_REVOKED_SUPERSEDED;
    case 5: return QZX_REVOKED_CESSATION;
    case 6: return QZX_REVOKED_HOLD;
    case 8: return QZX_REVOKED_REMOVE_FROM_CRL;
    default: return QZX_REVOKED;
    }
}

// Turns an error left by the walk into a toolkit code. An unreadable date gives the same code as
// the matching date failure, and errors without a case, such as an undecodable issuer key, become
// QZX_GENERAL.
uint32_t qzxChainErrorCode(int error)
{
    switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY: return QZX_ISSUER_NOT_FOUND;
    case X509_V_ERR_UNABLE_TO_GET_CRL: return QZX_CRL_NOT_FOUND;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE: return QZX_CERT_SIGNATURE;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD: return QZX_CERT_NOT_YET_VALID;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: return QZX_CERT_EXPIRED;
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD: return QZX_CRL_NOT_YET_VALID;
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD: return QZX_CRL_EXPIRED;
    case X509_V_ERR_CERT_REVOKED: return QZX_REVOKED;
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED: return QZX_CERT_UNTRUSTED;
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN: return QZX_ISSUER_KEY_USAGE;
    default: break;
    }
    // Undoes the sum made in X509_revoked: kQzxRevokedBase + 4 gives reason 4, superseded.
    const int reason = error - kQzxRevokedBase;
    if ((reason >= 0 && reason <= 6) || reason == 8)
        return qzxRevocationCode(reason);
    return QZX_GENERAL;
}
