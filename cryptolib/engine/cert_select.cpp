// Choosing the token certificate (and its private key) to work with, the
// listing of usable certificates, and the tidying of the token's objects.
#include "engine/cert_select.h"

#include "zela_codes.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "p11/p11_share.h"
#include "export_guard.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>

namespace {

// Finds certificates on the selected token by key usage or by the first identifier byte, and
// lists, deletes or exports them. The exported functions run inside zela::engineEntry, enumerate
// the token's certificates and filter them with the helpers below. Selection, listing and tidying
// first drop the token's lists through tokenToList. A chosen certificate leaves as a CertKeyPair
// holding shares of the certificate and its key. Listing fills SelectAllCert in the engine state
// and intergetCert reads it by index, so a listing has to come first.
constexpr int kUsageSign = 1;
constexpr int kUsageKeyEncipherment = 2;
// Added to the current time before it is compared with getTimeFromASN1 results, which already
// carry the same 28800 seconds.
constexpr std::time_t kUtcPlus8 = 8 * 3600;

// Every bit of the mask must be present. The EXFLAG_KUSAGE test is needed because OpenSSL reports
// all bits set when the extension is absent, so such a certificate would otherwise pass any mask.
bool hasKeyUsage(X509 *cert, uint32_t bits)
{
    return cert != nullptr && (X509_get_extension_flags(cert) & EXFLAG_KUSAGE) != 0 &&
           (X509_get_key_usage(cert) & bits) == bits;
}

// A usage other than 1 or 2 fits no certificate, so selectNewest then ends with "No Cert!!" and
// listCertificates stores nothing.
bool fitsUsage(X509 *cert, int usage)
{
    return (usage == kUsageSign && CheckisSign(cert)) ||
           (usage == kUsageKeyEncipherment && CheckisKeyEncipherment(cert));
}

// The result carries the 8-hour shift, which is harmless here because start times are only
// compared with each other.
std::time_t notBeforeOf(const PKCS11_CERT &cert)
{
    return getTimeFromASN1(X509_get0_notBefore(cert.x509));
}

// The library loaded and a token selected: 0, else the failure's code.
int checkTokenReady()
{
    // Both failures share one code; only the message tells a library that is not loaded from a
    // token that is not selected.
    if (!zela::engine().loadcrypto)
        return zela::fail(zela::kNoSlot, "No init crypto!!");
    if (zela::selectedToken() == nullptr)
        return zela::fail(zela::kNoSlot, "no slot!!");
    return 0;
}

// The selected token with its lists dropped, or null after a failure.
PKCS11_TOKEN *tokenToList()
{
    if (checkTokenReady() != 0)
        return nullptr;
    PKCS11_TOKEN *token = zela::selectedToken();
    zela::forgetTokenLists(token);
    return token;
}

// Returns the code for callers that pass it on, as listCertificates does; the others ignore it and
// leave the recorded error to speak.
int listingFailed()
{
    return zela::fail(zela::kCertListFailed, "SelectCert enumerate_certs Error!!");
}

// The latest notBefore among the certificates of the usage; of equal ones
// the later in the list. Null when none fits.
PKCS11_CERT *newestOfUsage(PKCS11_CERT *certs, unsigned int ncerts, int usage)
{
    PKCS11_CERT *chosen = nullptr;
    std::time_t best = 0;
    for (unsigned int i = 0; i < ncerts; ++i) {
        if (!fitsUsage(certs[i].x509, usage))
            continue;
        const std::time_t t = notBeforeOf(certs[i]);
        // The null test lets the first fitting certificate in whatever its time; after that >=
        // moves ties to the later entry. Starts of 100, 300 and 300 choose the third.
        if (chosen == nullptr || t >= best) {
            chosen = &certs[i];
            best = t;
        }
    }
    return chosen;
}

// The pair of a listed certificate and its private key record (may be null).
CertKeyPair pairOf(PKCS11_CERT *cert, PKCS11_KEY *keyRecord)
{
    CertKeyPair pair;
    // cert is only a plain pointer into certShare, so it stays valid no longer than the share is
    // held.
    pair.certShare = pkcs11_share_cert(cert);
    pair.cert = pair.certShare.get();
    EVP_PKEY *key = keyRecord != nullptr ? PKCS11_get_private_key(keyRecord) : nullptr;
    if (key != nullptr) {
        pair.tokenKey = pkcs11_share_key(keyRecord);
        // The key is exposed only when its share was obtained too, so a pair does not carry a key
        // without the share that goes with it.
        pair.key = pair.tokenKey ? key : nullptr;
    }
    return pair;
}

// The last listed certificate whose identifier begins with the byte.
PKCS11_CERT *lastWithIdClass(PKCS11_CERT *certs, unsigned int count, char idClass)
{
    PKCS11_CERT *found = nullptr;
    // The loop runs to the end on purpose, so a later match replaces an earlier one. The cast
    // matters for bytes from 0x80 up: where char is signed, -128 would not equal the stored 128.
    for (unsigned int i = 0; i < count; ++i)
        if (certs[i].id != nullptr && certs[i].id_len > 0 && certs[i].id[0] == static_cast<unsigned char>(idClass))
            found = &certs[i];
    return found;
}

// The tidying of one listed certificate: an expired one goes with its keys,
// one without a private key goes alone.
void tidyCertificate(PKCS11_TOKEN *token, PKCS11_CERT &cert, std::time_t now)
{
    // Both keys are looked up before anything is deleted, because the searches go by the
    // certificate itself.
    PKCS11_KEY *privateKey = PKCS11_find_by_X509Cert(token, cert.x509, 1);
    PKCS11_KEY *publicKey = PKCS11_find_by_X509Cert(token, cert.x509, 0);
    // Tested before the expiry, so a certificate without a private key is removed even while it is
    // still valid.
    if (privateKey == nullptr) {
        pkcs11_Del_cert(token, &cert);
        return;
    }
    // The expiry carries the 8-hour shift of the certificate texts, so a
    // certificate goes only once that much past its end.
    if (getTimeFromASN1(X509_get0_notAfter(cert.x509)) >= now)
        return;
    // An end of 12:00:00 UTC is read as 20:00:00, so this point is first reached at 20:00:01 UTC.
    pkcs11_Del_cert(token, &cert);
    pkcs11_Del_key(token, privateKey);
    if (publicKey != nullptr)
        pkcs11_Del_key(token, publicKey);
}

} // namespace

namespace zela {

std::unique_ptr<CertKeyPair> selectNewest(int usage, unsigned int &count)
{
    auto pair = std::make_unique<CertKeyPair>();
    startOperation();
    PKCS11_TOKEN *token = tokenToList();
    if (token == nullptr)
        return pair;
    setVCertTypeTmp(usage, token);
    PKCS11_CERT *certs = nullptr;
    unsigned int ncerts = 0;
    if (PKCS11_enumerate_certs(token, &certs, &ncerts) != 0) {
        listingFailed();
        return pair;
    }
    // Counts every certificate listed, not just the fitting ones, and is set even when none fits.
    // Earlier failures leave the caller's value alone.
    count = ncerts;
    PKCS11_CERT *chosen = newestOfUsage(certs, ncerts, usage);
    if (chosen == nullptr) {
        fail(kNoCert, "No Cert!!");
        return pair;
    }
    *pair = pairOf(chosen, PKCS11_find_by_X509Cert(token, chosen->x509, 1));
    ERR_clear_error(); // a key that is not there is no failure of the selection
    return pair;
}

// The usage goes into the enumeration and the key search, so no key usage bits or dates are
// checked here: the first entry listed is taken, and count covers that listing alone.
std::unique_ptr<CertKeyPair> selectByIdentifier(int usage, unsigned int &count)
{
    auto pair = std::make_unique<CertKeyPair>();
    startOperation();
    PKCS11_TOKEN *token = tokenToList();
    if (token == nullptr)
        return pair;
    PKCS11_CERT *certs = nullptr;
    unsigned int ncerts = 0;
    if (PKCS11_enumerate_certs_hicos(token, &certs, &ncerts, usage) != 0) {
        listingFailed();
        return pair;
    }
    count = ncerts;
    if (ncerts == 0) {
        fail(kNoCert, "No Cert!!");
        return pair;
    }
    *pair = pairOf(&certs[0], PKCS11_find_by_X509Cert_hicos(token, certs[0].x509, 1, usage));
    ERR_clear_error();
    return pair;
}

int listCertificates(int usage, unsigned int &count)
{
    EngineState &state = engine();
    // Emptied before any step that can fail, so a failed listing leaves no entries of an earlier
    // one behind.
    state.SelectAllCert.fill(CertKeyPair{});
    count = 0;
    startOperation();
    PKCS11_TOKEN *token = tokenToList();
    if (token == nullptr)
        return static_cast<int>(getErrorCode());
    PKCS11_CERT *certs = nullptr;
    unsigned int ncerts = 0;
    if (PKCS11_enumerate_certs(token, &certs, &ncerts) != 0)
        return listingFailed();

    // Expiry is compared on the UTC+8 texts of both times, the form in
    // which pages see the dates.
    const std::string now = dateText(std::time(nullptr) + kUtcPlus8);
    // Counts the slots filled, apart from i, so skipped certificates leave no gaps and the entries
    // run from 0 to stored - 1.
    unsigned int stored = 0;
    for (unsigned int i = 0; i < ncerts && stored < kSelectAllRoom; ++i) {
        X509 *x509 = certs[i].x509;
        if (!fitsUsage(x509, usage))
            continue;
        PKCS11_KEY *keyRecord = PKCS11_find_by_X509Cert(token, x509, 1);
        // A key record is not enough: the key must also load, or pairOf would store an entry with
        // a null key.
        if (keyRecord == nullptr || PKCS11_get_private_key(keyRecord) == nullptr)
            continue;
        // Fixed-width digit texts sort in time order, and the shift is on both sides. An end of
        // 04:00:00 UTC reads as 120000 in its last six digits; at 03:59:59 now reads 115959 and
        // the certificate is kept, at 04:00:00 the texts are equal and it is skipped.
        if (dateText(getTimeFromASN1(X509_get0_notAfter(x509))) <= now)
            continue;
        state.SelectAllCert[stored++] = pairOf(&certs[i], keyRecord);
    }
    ERR_clear_error();
    count = stored;
    return 0;
}

} // namespace zela

// digitalSignature alone passes. Together with keyEncipherment it passes only if nonRepudiation is
// set as well, which keeps pure encryption certificates out of signing. A null certificate gives
// 0.
extern "C" int CheckisSign(X509 *cert)
{
    return zela::engineEntry<int>([&]() -> int {
        return hasKeyUsage(cert, KU_DIGITAL_SIGNATURE) &&
               (hasKeyUsage(cert, KU_NON_REPUDIATION) || !hasKeyUsage(cert, KU_KEY_ENCIPHERMENT));
    });
}

// Both bits are required; keyEncipherment alone gives 0. A certificate with all four bits fits
// signing and encipherment alike.
extern "C" int CheckisKeyEncipherment(X509 *cert)
{
    return zela::engineEntry<int>(
        [&]() -> int { return hasKeyUsage(cert, KU_KEY_ENCIPHERMENT | KU_DATA_ENCIPHERMENT); });
}

extern "C" CertKeyPair *interSelectCert(int usage, unsigned int *count)
{
    return zela::engineEntry<CertKeyPair *>([&]() -> CertKeyPair * {
        // Starts from the caller's value, so a failure before the listing writes the same number
        // back.
        unsigned int seen = count != nullptr ? *count : 0;
        std::unique_ptr<CertKeyPair> pair = zela::selectNewest(usage, seen);
        if (count != nullptr)
            *count = seen;
        // Ownership passes to the caller. The pair exists after a failed selection too, so its
        // fields have to be tested, not just the pointer.
        return pair.release();
    });
}

// The last parameter is ignored; the usage alone steers the choice.
extern "C" CertKeyPair *interSelectCertNoLogin(int usage, unsigned int *count, int)
{
    return zela::engineEntry<CertKeyPair *>([&]() -> CertKeyPair * {
        unsigned int seen = count != nullptr ? *count : 0;
        std::unique_ptr<CertKeyPair> pair = zela::selectByIdentifier(usage, seen);
        if (count != nullptr)
            *count = seen;
        return pair.release();
    });
}

extern "C" CertKeyPair *interSelectCertAll(int usage, unsigned int *count)
{
    return zela::engineEntry<CertKeyPair *>([&]() -> CertKeyPair * {
        // One static object shared by all calls, which the caller must not delete. The listing's
        // return code is dropped, so a failure shows as a count of 0 and in the recorded error.
        static CertKeyPair empty;
        unsigned int listed = 0;
        zela::listCertificates(usage, listed);
        if (count != nullptr)
            *count = listed;
        return &empty;
    });
}

extern "C" CertKeyPair *intergetCert(int index)
{
    return zela::engineEntry<CertKeyPair *>([&]() -> CertKeyPair * {
        if (index < 0 || static_cast<std::size_t>(index) >= zela::kSelectAllRoom)
            return nullptr;
        // Points into the engine state: the caller does not own it, and the next listing
        // overwrites it. After a listing of 3, index 3 gives an empty entry, not null.
        return &zela::engine().SelectAllCert[static_cast<std::size_t>(index)];
    });
}

extern "C" int interClearExpiedCert(void)
{
    return zela::engineEntry<int>([&]() -> int {
        ERR_clear_error();
        PKCS11_TOKEN *token = tokenToList();
        if (token == nullptr)
            return 0;
        // Without the login the token hides its private keys, and every
        // certificate would look like one without a key.
        if (token->loginRequired && PKCS11_is_logged_in(token) == 0) {
            zela::fail(zela::kCertListFailed, "ClearExpiedCert User not logged in");
            return 0;
        }
        PKCS11_CERT *certs = nullptr;
        unsigned int ncerts = 0;
        if (PKCS11_enumerate_certs(token, &certs, &ncerts) != 0) {
            listingFailed();
            return 0;
        }
        // Plain UTC, taken once so that all certificates are judged against the same moment.
        // listCertificates shifts its now and so stops offering a certificate 8 hours before this
        // tidying removes it.
        const std::time_t now = std::time(nullptr);
        for (unsigned int i = 0; i < ncerts; ++i)
            tidyCertificate(token, certs[i], now);

        PKCS11_KEY *keys = nullptr;
        unsigned int nkeys = 0;
        if (PKCS11_enumerate_keys(token, &keys, &nkeys) != 0) {
            listingFailed();
            return 0;
        }
        // Runs after the certificates have been tidied and removes the keys for which no
        // certificate is found.
        for (unsigned int i = 0; i < nkeys; ++i)
            if (PKCS11_find_certificate(&keys[i]) == nullptr)
                pkcs11_Del_key(token, &keys[i]);
        ERR_clear_error();
        return 0;
    });
}

extern "C" int DelCert(char idClass)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::startOperation();
        PKCS11_TOKEN *token = zela::selectedToken();
        if (token == nullptr)
            return zela::failWithLayerEntry(zela::kNoCert, zela::kEngineErrorFunction, P11_R_NO_TOKEN);
        PKCS11_CERT *certs = nullptr;
        unsigned int ncerts = 0;
        if (PKCS11_enumerate_certs(token, &certs, &ncerts) != 0)
            return zela::failWithQueued(zela::kObjectListFailed);
        // The result points into the token's list, so it must not be used once forgetTokenLists
        // has run below.
        PKCS11_CERT *cert = lastWithIdClass(certs, ncerts, idClass);
        if (cert == nullptr)
            return zela::failWithLayerEntry(zela::kCertToDeleteMissing, zela::kEngineErrorFunction, P11_R_NO_CERT);
        if (pkcs11_Del_cert(token, cert) != 0)
            return zela::failWithQueued(zela::kCertDeleteFailed);
        // Without this a later call that does not drop the lists itself, such as getCert, could
        // still find the deleted certificate.
        zela::forgetTokenLists(token);
        return 0;
    });
}

extern "C" int getCardCertSerial(char *out)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::startOperation();
        PKCS11_TOKEN *token = zela::selectedToken();
        if (token == nullptr)
            return zela::fail(zela::kSerialListFailed, "no slot!!");
        PKCS11_CERT *certs = nullptr;
        unsigned int ncerts = 0;
        if (PKCS11_enumerate_certs(token, &certs, &ncerts) != 0)
            return zela::failWithQueued(zela::kSerialListFailed);
        std::string serials;
        for (unsigned int i = 0; i < ncerts; ++i) {
            if (certs[i].x509 != nullptr) {
                const ASN1_INTEGER *serial = X509_get0_serialNumber(certs[i].x509);
                serials +=
                    zela::hexText(ASN1_STRING_get0_data(serial), static_cast<std::size_t>(ASN1_STRING_length(serial)));
            }
            // Added even for an entry without a certificate, so the position of a serial in the
            // text matches its place in the listing.
            serials += '@';
        }
        if (out != nullptr)
            std::strcat(out, serials.c_str());
        return 0;
    });
}

int getCert(char idClass, char **out)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::startOperation();
        PKCS11_TOKEN *token = zela::selectedToken();
        if (token == nullptr)
            return zela::fail(zela::kCertByClassFailed, "no slot!!");
        PKCS11_CERT *certs = nullptr;
        unsigned int ncerts = 0;
        if (PKCS11_enumerate_certs(token, &certs, &ncerts) != 0)
            return zela::failWithQueued(zela::kCertByClassFailed);
        // Other class bytes are not searched for and end in the same "no cert!!" failure as a
        // class with no match.
        const bool knownClass = idClass >= 1 && idClass <= 4;
        PKCS11_CERT *cert = knownClass ? lastWithIdClass(certs, ncerts, idClass) : nullptr;
        const std::string text = cert != nullptr ? zela::certBase64(cert->x509) : std::string();
        // An empty text covers both no match and a certificate that gave no base64; *out is left
        // untouched then.
        if (text.empty())
            return zela::fail(zela::kCertByClassFailed, "no cert!!");
        if (out != nullptr)
            *out = zela::newText(text);
        return 0;
    });
}
