// PKCS#12 containers and PKCS#8 private keys: unpacking a PKCS#12 into
// lists handed out as handles, writing a new PKCS#12, and converting,
// encrypting and decrypting PKCS#8.
#include "toolkit/QZCryptASN1.h"
#include "toolkit/QZXCryptInternal.h"
#include "toolkit/QZXCryptPKCS12.h"

#include "orvane/OpenSslPtr.h"
#include "orvane/Random.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstring>
#include <vector>

namespace {

using BioPtr = orvane::OsslPtr<BIO, BIO_free>;
using P12Ptr = orvane::OsslPtr<PKCS12, PKCS12_free>;
using P8InfoPtr = orvane::OsslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;

// Deleter for the stack from PKCS12_unpack_authsafes: pop_free releases each PKCS7 and then the
// stack. sk_PKCS7_free alone would leak the elements.
void freeSafes(STACK_OF(PKCS7) * safes)
{
    sk_PKCS7_pop_free(safes, PKCS7_free);
}
void freeBags(STACK_OF(PKCS12_SAFEBAG) * bags)
{
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
}
// Unlike the two deleters above, this frees only the stack. exportPkcs12 pushes certificates
// without taking references, so a pop_free here would destroy objects that the callers' handles
// still use.
void freeCertList(STACK_OF(X509) * list)
{
    sk_X509_free(list); // the certificates belong to their handles
}
using SafesPtr = orvane::OsslPtr<STACK_OF(PKCS7), freeSafes>;
using BagsPtr = orvane::OsslPtr<STACK_OF(PKCS12_SAFEBAG), freeBags>;
using CertListPtr = orvane::OsslPtr<STACK_OF(X509), freeCertList>;

// Lets every early return in unpack hand half-filled lists to the same release routine that frees
// the finished ones.
struct ListsRelease {
    void operator()(QzxP12Lists* lists) const noexcept { qzxCryptFreeP12List(lists); }
};
using ListsPtr = std::unique_ptr<QzxP12Lists, ListsRelease>;

// The password as the PKCS#12 routines take it.
struct Password {
    // Borrowed, never freed here: it points at the caller's password or at a literal, so a
    // Password must not outlive the call that filled it.
    const char* text;
    // Length in bytes without the terminator. Zero alone does not say which form is meant: a null
    // text is no password, "" is the empty password, and the two derive different keys.
    int length;
};

// The key of a PrivateKeyInfo; NULL when it cannot be converted.
EVP_PKEY* keyOf(const PKCS8_PRIV_KEY_INFO* info)
{
    // The result is a new key that the caller owns; it does not depend on info staying alive,
    // which lets dumpBag drop its decrypted info right after the append.
    EVP_PKEY* key = EVP_PKCS82PKEY(info);
    if (key == nullptr)
        ERR_clear_error();
    return key;
}

// Takes over the key in all cases: the list owns it after a successful push, and it is freed here
// when the push fails. Skipped keys leave no gap, so with three key bags of which the second
// cannot be converted, the count is 2 and the third key sits at index 1.
uint32_t appendKey(QzxP12Lists& lists, EVP_PKEY* key)
{
    if (key == nullptr)
        return QZX_OK; // a key that cannot be converted is skipped
    if (sk_EVP_PKEY_push(lists.keys, key) <= 0) {
        EVP_PKEY_free(key);
        return QZX_NO_MEMORY;
    }
    return QZX_OK;
}

uint32_t appendCertificate(QzxP12Lists& lists, const PKCS12_SAFEBAG* bag)
{
    // A certificate bag may carry other certificate types than X.509; those are passed over and
    // take no place in either list.
    if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate)
        return QZX_OK;
    // A certificate that cannot be taken out keeps its place as an empty
    // entry.
    X509* certificate = PKCS12_SAFEBAG_get1_cert(bag);
    // The null pointer is still pushed below. The count therefore includes this entry, and entryOf
    // answers QZX_NO_CERTIFICATE_AT for its index, while later certificates keep their positions.
    if (certificate == nullptr)
        ERR_clear_error();
    // A localKeyID attribute is what ties a certificate to its private key, so its mere presence
    // marks the certificate as the user's own. The value is not compared with any key; a
    // certificate without the attribute counts as a CA certificate.
    STACK_OF(X509)* list =
        PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID) != nullptr ? lists.userCertificates : lists.caCertificates;
    if (sk_X509_push(list, certificate) <= 0) {
        X509_free(certificate);
        return QZX_NO_MEMORY;
    }
    return QZX_OK;
}

// Declared ahead because the two functions call each other: a bag can itself hold a stack of bags,
// nested to some depth.
uint32_t dump_certs_keys_bags(const STACK_OF(PKCS12_SAFEBAG) * bags, const Password& password, QzxP12Lists& lists);

// Sorts one bag into the lists. Bags of other types, such as CRLs or secrets, are ignored and do
// not fail the unpack.
uint32_t dumpBag(const PKCS12_SAFEBAG* bag, const Password& password, QzxP12Lists& lists)
{
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
    case NID_keyBag: return appendKey(lists, keyOf(PKCS12_SAFEBAG_get0_p8inf(bag)));
    case NID_pkcs8ShroudedKeyBag: {
        P8InfoPtr info(PKCS12_decrypt_skey(bag, password.text, password.length));
        // A shrouded key that does not decrypt ends the whole unpack, whereas one that decrypts
        // but cannot be converted is merely skipped by appendKey.
        if (!info) {
            ERR_clear_error();
            return QZX_PKCS12_SHROUDED_KEY;
        }
        return appendKey(lists, keyOf(info.get()));
    }
    case NID_certBag: return appendCertificate(lists, bag);
    case NID_safeContentsBag: return dump_certs_keys_bags(PKCS12_SAFEBAG_get0_safes(bag), password, lists);
    default: return QZX_OK;
    }
}

uint32_t dump_certs_keys_bags(const STACK_OF(PKCS12_SAFEBAG) * bags, const Password& password, QzxP12Lists& lists)
{
    // The count is -1 for a null stack, so an absent nested stack simply runs no iteration. The
    // first failing bag stops the walk; what was already appended stays in lists for the owner to
    // release.
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        if (const uint32_t result = dumpBag(sk_PKCS12_SAFEBAG_value(bags, i), password, lists))
            return result;
    }
    return QZX_OK;
}

// Opens one safe and passes its bags on. An encrypted safe that cannot be opened is an error,
// while a safe of any other type, for example one enveloped to a public key, is skipped.
uint32_t dumpSafe(PKCS7* safe, const Password& password, QzxP12Lists& lists)
{
    BagsPtr bags;
    switch (OBJ_obj2nid(safe->type)) {
    case NID_pkcs7_data: bags.reset(PKCS12_unpack_p7data(safe)); break;
    case NID_pkcs7_encrypted:
        // The password must be the exact form verifyMac settled on, since null and "" give
        // different decryption keys although both have length 0.
        bags.reset(PKCS12_unpack_p7encdata(safe, password.text, password.length));
        if (!bags) {
            ERR_clear_error();
            return QZX_PKCS12_ENCRYPTED_SAFE;
        }
        break;
    default: return QZX_OK;
    }
    // Plain data without readable bags holds nothing to sort.
    if (!bags) {
        ERR_clear_error();
        return QZX_OK;
    }
    return dump_certs_keys_bags(bags.get(), password, lists);
}

// Chooses the password form whose MAC verifies. An absent or empty
// password is tried as no password first and then as the empty text:
// writers differ in which of the two they use.
bool verifyMac(PKCS12* p12, const char* password, Password& chosen)
{
    // A real password gets a single attempt; the fallback between the two empty forms applies only
    // to null or "".
    if (password != nullptr && *password != '\0') {
        chosen = {password, static_cast<int>(std::strlen(password))};
        return PKCS12_verify_mac(p12, chosen.text, chosen.length) == 1;
    }
    // In the PKCS#12 key derivation no password contributes no bytes at all, while the empty text
    // contributes its two-byte terminator. The MACs differ, so the form that verifies also tells
    // which one decrypts the safes.
    chosen = {nullptr, 0};
    if (PKCS12_verify_mac(p12, nullptr, 0) == 1)
        return true;
    chosen = {"", 0};
    return PKCS12_verify_mac(p12, "", 0) == 1;
}

uint32_t checkP12(CryptHandle* hP12)
{
    QZX_REQUIRE_HANDLE(hP12, QZX_KIND_PKCS12, "hP12");
    // The kind alone is not enough: the method table must also be the PKCS#12 one, compared by
    // address, before object is cast to PKCS12 and extra to QzxP12Lists.
    if (hP12->asn1 != qzxCryptASN1PKCS12Method()) {
        QZX_TRACE("hP12 type mismatch");
        return QZX_KIND_MISMATCH;
    }
    return QZX_OK;
}

// Builds complete new lists first and attaches them to the handle last, so a failure at any step
// leaves the lists of an earlier unpack in place and readable.
uint32_t unpack(CryptHandle* hP12, const char* password)
{
    if (const uint32_t result = checkP12(hP12))
        return result;
    QZXCryptInitialize();
    auto* p12 = static_cast<PKCS12*>(hP12->object);
    Password chosen{nullptr, 0};
    // The check comes before any safe is opened because it also fills chosen, which dumpSafe
    // needs. A container without a MAC fails here as well.
    if (!verifyMac(p12, password, chosen)) {
        ERR_clear_error();
        return QZX_PKCS12_MAC;
    }
    SafesPtr safes(PKCS12_unpack_authsafes(p12));
    if (!safes) {
        ERR_clear_error();
        return QZX_PKCS12_SAFES;
    }
    ListsPtr lists(static_cast<QzxP12Lists*>(QZCryptMemAlloc(sizeof(QzxP12Lists))));
    if (!lists)
        return QZX_NO_MEMORY;
    // All three stacks are created before the null test, so each field holds either a stack or
    // null by the time an early return releases the lists.
    lists->keys = sk_EVP_PKEY_new_null();
    lists->caCertificates = sk_X509_new_null();
    lists->userCertificates = sk_X509_new_null();
    if (lists->keys == nullptr || lists->caCertificates == nullptr || lists->userCertificates == nullptr)
        return QZX_NO_MEMORY;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        if (const uint32_t result = dumpSafe(sk_PKCS7_value(safes.get(), i), chosen, *lists))
            return result;
    }
    // From here nothing can fail. The earlier lists go first, then release() moves ownership to
    // the handle; without it the lists would be freed on return and extra would dangle.
    qzxCryptFreeP12List(static_cast<QzxP12Lists*>(hP12->extra));
    hP12->extra = lists.release();
    return QZX_OK;
}

// The unpacked lists of a checked PKCS#12 handle; 5100 before an unpack.
uint32_t listsOf(CryptHandle* hP12, QzxP12Lists** out)
{
    if (hP12->extra == nullptr)
        return QZX_EMPTY_LIST;
    *out = static_cast<QzxP12Lists*>(hP12->extra);
    return QZX_OK;
}

// Selects one of the three lists, so that counting and fetching each need only one implementation.
enum class ListName { Keys, CaCertificates, UserCertificates };

// Yields -1 when the stack itself is null, as OpenSSL's sk_num functions do; countOf turns that
// into 0.
int listLength(const QzxP12Lists& lists, ListName name)
{
    switch (name) {
    case ListName::Keys: return sk_EVP_PKEY_num(lists.keys);
    case ListName::CaCertificates: return sk_X509_num(lists.caCertificates);
    case ListName::UserCertificates: return sk_X509_num(lists.userCertificates);
    }
    return 0;
}

// Reports how many entries the chosen list has. The count is written only on success, and empty
// certificate entries are included in it.
uint32_t countOf(CryptHandle* hP12, ListName name, int* count)
{
    if (const uint32_t result = checkP12(hP12))
        return result;
    if (count == nullptr)
        return QZX_BAD_ARGUMENT;
    QzxP12Lists* lists = nullptr;
    if (const uint32_t result = listsOf(hP12, &lists))
        return result;
    const int length = listLength(*lists, name);
    *count = length < 0 ? 0 : length;
    return QZX_OK;
}

// Does not free the key when the handle cannot be created: both callers do that themselves, unlike
// infoHandle, which frees its argument.
uint32_t keyHandle(EVP_PKEY* key, CryptHandle** out)
{
    return qzxCryptCreateHandle(out, QZX_KIND_PRIVATE_KEY, key, qzxCryptASN1PrivateKeyMethod(),
                                const_cast<QZKeyMethod*>(qzxCryptRSAPriMethod()));
}

// Wraps one list entry in a new handle. With two keys in the list, index 2 gives QZX_OUT_OF_RANGE,
// while index -1 passes that test and ends as QZX_NO_PRIVATE_KEY_AT.
uint32_t entryOf(CryptHandle* hP12, ListName name, int index, CryptHandle** out)
{
    if (const uint32_t result = checkP12(hP12))
        return result;
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    QzxP12Lists* lists = nullptr;
    if (const uint32_t result = listsOf(hP12, &lists))
        return result;
    if (index >= listLength(*lists, name))
        return QZX_OUT_OF_RANGE;
    if (name == ListName::Keys) {
        EVP_PKEY* key = index < 0 ? nullptr : sk_EVP_PKEY_value(lists->keys, index);
        if (key == nullptr)
            return QZX_NO_PRIVATE_KEY_AT;
        // The list keeps its own reference, so the handle needs another. It thus stays valid after
        // the container is unpacked again or released, and the extra reference is given back if no
        // handle is made.
        EVP_PKEY_up_ref(key);
        const uint32_t result = keyHandle(key, out);
        if (result != QZX_OK)
            EVP_PKEY_free(key);
        return result;
    }
    STACK_OF(X509)* list = name == ListName::CaCertificates ? lists->caCertificates : lists->userCertificates;
    X509* certificate = index < 0 ? nullptr : sk_X509_value(list, index);
    if (certificate == nullptr)
        return QZX_NO_CERTIFICATE_AT;
    return qzxCertificateHandle(certificate, out);
}

// Collects the extra certificates and writes the container. Objects are checked for null and kind
// before each cast, because a handle's object is an untyped pointer. A count of zero or less means
// no extra certificates.
uint32_t exportPkcs12(CryptHandle* hKey, CryptHandle* hCert, CryptHandle** certs, int count, unsigned char** out,
                      uint32_t* outLength, const char* password)
{
    if (hKey == nullptr || hKey->object == nullptr || hCert == nullptr || hCert->object == nullptr)
        return QZX_BAD_ARGUMENT;
    if (hKey->kind != QZX_KIND_PRIVATE_KEY || hCert->kind != QZX_KIND_CERTIFICATE)
        return QZX_KIND_MISMATCH;
    if (out == nullptr || outLength == nullptr || (count > 0 && certs == nullptr))
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    CertListPtr others(sk_X509_new_null());
    if (!others)
        return QZX_NO_MEMORY;
    for (int i = 0; i < count; ++i) {
        if (certs[i] == nullptr || certs[i]->object == nullptr)
            return QZX_BAD_ARGUMENT;
        if (certs[i]->kind != QZX_KIND_CERTIFICATE)
            return QZX_KIND_MISMATCH;
        if (sk_X509_push(others.get(), static_cast<X509*>(certs[i]->object)) <= 0)
            return QZX_NO_MEMORY;
    }
    P12Ptr p12(qzxBuildPkcs12(password, static_cast<EVP_PKEY*>(hKey->object), static_cast<X509*>(hCert->object),
                              others.get()));
    // Every build failure is reported as a bad key, including the case where the private key does
    // not belong to hCert, which PKCS12_create refuses.
    if (!p12) {
        ERR_clear_error();
        return QZX_BAD_KEY;
    }
    return qzxPkcs12ToBlock(p12.get(), out, outLength);
}

uint32_t p8InfoToKey(CryptHandle* hP8Info, CryptHandle** out)
{
    QZX_REQUIRE_HANDLE(hP8Info, QZX_KIND_PKCS8_INFO, "hP8Info");
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    EVP_PKEY* key = keyOf(static_cast<PKCS8_PRIV_KEY_INFO*>(hP8Info->object));
    if (key == nullptr)
        return QZX_GENERAL;
    const uint32_t result = keyHandle(key, out);
    if (result != QZX_OK)
        EVP_PKEY_free(key);
    return result;
}

// Takes over info: the new handle holds it on success, and it is freed here otherwise, so callers
// return the result directly.
uint32_t infoHandle(PKCS8_PRIV_KEY_INFO* info, CryptHandle** out)
{
    const uint32_t result =
        qzxCryptCreateHandle(out, QZX_KIND_PKCS8_INFO, info, qzxCryptASN1PKCS8InfoMethod(), nullptr);
    if (result != QZX_OK)
        PKCS8_PRIV_KEY_INFO_free(info);
    return result;
}

uint32_t keyToP8Info(CryptHandle* hKey, CryptHandle** out)
{
    QZX_REQUIRE_HANDLE(hKey, QZX_KIND_PRIVATE_KEY, "hKey");
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(static_cast<EVP_PKEY*>(hKey->object));
    if (info == nullptr) {
        ERR_clear_error();
        return QZX_GENERAL;
    }
    return infoHandle(info, out);
}

// Shared by encryptP8, when the caller gives no positive count, and by qzxBuildPkcs12 for its key
// and certificate encryption.
constexpr int kDefaultIterations = 2048;
constexpr int kDefaultSaltLength = 8;

uint32_t encryptP8(CryptHandle* hP8Info, const char* password, const unsigned char* salt, int saltLength,
                   int iterations, CryptHandle** out)
{
    QZX_REQUIRE_HANDLE(hP8Info, QZX_KIND_PKCS8_INFO, "hP8Info");
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    std::vector<unsigned char> saltBytes;
    // A given salt is used as it is, and a length of zero or less makes it empty. Without one,
    // random bytes are drawn: saltLength 16 gives 16 of them, saltLength 0 gives the default 8.
    if (salt != nullptr) {
        saltBytes.assign(salt, salt + (saltLength > 0 ? saltLength : 0));
    } else {
        saltBytes.resize(static_cast<std::size_t>(saltLength > 0 ? saltLength : kDefaultSaltLength));
        orvane::randomBytes(saltBytes.data(), saltBytes.size());
    }
    if (iterations <= 0)
        iterations = kDefaultIterations;
    const int passwordLength = password != nullptr ? static_cast<int>(std::strlen(password)) : 0;
    X509_SIG* encrypted = PKCS8_encrypt(NID_pbeWithSHA1AndDES_CBC, nullptr, password, passwordLength, saltBytes.data(),
                                        static_cast<int>(saltBytes.size()), iterations,
                                        static_cast<PKCS8_PRIV_KEY_INFO*>(hP8Info->object));
    if (encrypted == nullptr) {
        ERR_clear_error();
        return QZX_GENERAL;
    }
    const uint32_t result = qzxCryptCreateHandle(out, QZX_KIND_PKCS8, encrypted, qzxCryptASN1PKCS8Method(), nullptr);
    if (result != QZX_OK)
        X509_SIG_free(encrypted);
    return result;
}

// A failure of the decryption under the password: the cipher's final
// block did not unpad.
bool wrongPassword(unsigned long error)
{
    // Both library and reason are compared because reason numbers are only unique within one
    // library. A wrong key can still yield valid padding by chance, about once in 256 tries; the
    // failure then shows up in parsing and is not recognised here.
    const int library = ERR_GET_LIB(error);
    const int reason = ERR_GET_REASON(error);
    return (library == ERR_LIB_PKCS12 && reason == PKCS12_R_PKCS12_CIPHERFINAL_ERROR) ||
           (library == ERR_LIB_EVP && reason == EVP_R_BAD_DECRYPT);
}

uint32_t decryptP8(CryptHandle* hP8, const char* password, CryptHandle** out)
{
    QZX_REQUIRE_HANDLE(hP8, QZX_KIND_PKCS8, "hP8");
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    const int passwordLength = password != nullptr ? static_cast<int>(std::strlen(password)) : 0;
    PKCS8_PRIV_KEY_INFO* info = PKCS8_decrypt(static_cast<X509_SIG*>(hP8->object), password, passwordLength);
    if (info == nullptr) {
        // The newest entry names the final step; the cipher's own failure
        // sits under it.
        bool badPassword = false;
        unsigned long error = 0;
        // ERR_get_error removes the entries from oldest to newest. Running to 0 looks at each of
        // them and leaves the queue empty, so no separate clear is needed.
        while ((error = ERR_get_error()) != 0)
            badPassword = badPassword || wrongPassword(error);
        return badPassword ? QZX_DECRYPT_FAILED : QZX_GENERAL;
    }
    return infoHandle(info, out);
}

} // namespace

// Returns a container the caller must free, or null. PKCS12_create gives the key and its
// certificate a matching localKeyID, so unpacking the result puts that certificate among the user
// certificates.
PKCS12* qzxBuildPkcs12(const char* password, EVP_PKEY* key, X509* certificate, STACK_OF(X509) * others)
{
    // OpenSSL 3 defaults to AES and PBKDF2; older readers expect these.
    PKCS12* p12 = PKCS12_create(password, nullptr, key, certificate, others, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                NID_pbe_WithSHA1And40BitRC2_CBC, kDefaultIterations, -1, 0);
    if (p12 == nullptr)
        return nullptr;
    const int passwordLength = password != nullptr ? static_cast<int>(std::strlen(password)) : 0;
    // The -1 above told PKCS12_create to leave the MAC out, and it is added here with SHA-1 and
    // one iteration. It has to come last, as it covers the finished contents. A null salt makes
    // OpenSSL generate one.
    if (PKCS12_set_mac(p12, password, passwordLength, nullptr, 0, 1, EVP_sha1()) != 1) {
        PKCS12_free(p12);
        return nullptr;
    }
    return p12;
}

// Encodes p12 as DER into a block the caller owns. Both outputs are written only once nothing more
// can fail.
uint32_t qzxPkcs12ToBlock(PKCS12* p12, unsigned char** out, uint32_t* outLength)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || i2d_PKCS12_bio(bio.get(), p12) != 1) {
        ERR_clear_error();
        return QZX_NO_MEMORY;
    }
    char* bytes = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &bytes);
    if (length <= 0)
        return QZX_NO_MEMORY;
    // The encoded bytes belong to the memory BIO and vanish with it on return, hence the copy into
    // a block of the toolkit's own allocator.
    auto* block = static_cast<unsigned char*>(QZCryptMemAlloc(static_cast<std::size_t>(length)));
    if (block == nullptr)
        return QZX_NO_MEMORY;
    std::memcpy(block, bytes, static_cast<std::size_t>(length));
    *out = block;
    *outLength = static_cast<uint32_t>(length);
    return QZX_OK;
}

uint32_t QZXCrypt_P12Unpack(CryptHandle* hP12, const char* password)
{
    return qzxGuarded([&] { return unpack(hP12, password); });
}

// Like the other count and get calls, this needs a successful QZXCrypt_P12Unpack on the same
// handle first and returns QZX_EMPTY_LIST otherwise. The unnamed int is ignored.
uint32_t QZXCrypt_P12GetPrivateKeyCount(CryptHandle* hP12, int, int* count)
{
    return qzxGuarded([&] { return countOf(hP12, ListName::Keys, count); });
}

uint32_t QZXCrypt_P12GetCACertificateCount(CryptHandle* hP12, int, int* count)
{
    return qzxGuarded([&] { return countOf(hP12, ListName::CaCertificates, count); });
}

uint32_t QZXCrypt_P12GetUserCertificateCount(CryptHandle* hP12, int, int* count)
{
    return qzxGuarded([&] { return countOf(hP12, ListName::UserCertificates, count); });
}

uint32_t QZXCrypt_P12GetPrivateKey(CryptHandle* hP12, int index, int, CryptHandle** out)
{
    return qzxGuarded([&] { return entryOf(hP12, ListName::Keys, index, out); });
}

uint32_t QZXCrypt_P12GetCACertificate(CryptHandle* hP12, int index, int, CryptHandle** out)
{
    return qzxGuarded([&] { return entryOf(hP12, ListName::CaCertificates, index, out); });
}

uint32_t QZXCrypt_P12GetUserCertificate(CryptHandle* hP12, int index, int, CryptHandle** out)
{
    return qzxGuarded([&] { return entryOf(hP12, ListName::UserCertificates, index, out); });
}

uint32_t QZXCrypt_ExportPKCS12(CryptHandle* hKey, CryptHandle* hCert, CryptHandle** certs, int count,
                               unsigned char** out, uint32_t* outLength, const char* password)
{
    return qzxGuarded([&] { return exportPkcs12(hKey, hCert, certs, count, out, outLength, password); });
}

uint32_t QZXCrypt_PKCS8InfoToPrivateKey(CryptHandle* hP8Info, int, CryptHandle** out)
{
    return qzxGuarded([&] { return p8InfoToKey(hP8Info, out); });
}

uint32_t QZXCrypt_PrivateKeyToPKCS8Info(CryptHandle* hKey, int, CryptHandle** out)
{
    return qzxGuarded([&] { return keyToP8Info(hKey, out); });
}

uint32_t QZXCrypt_PKCS8Encrypt(CryptHandle* hP8Info, const char* password, const unsigned char* salt, int saltLength,
                               int iterations, int, CryptHandle** out)
{
    return qzxGuarded([&] { return encryptP8(hP8Info, password, salt, saltLength, iterations, out); });
}

uint32_t QZXCrypt_PKCS8Decrypt(CryptHandle* hP8, const char* password, int, CryptHandle** out)
{
    return qzxGuarded([&] { return decryptP8(hP8, password, out); });
}
