// Shared ground of the toolkit's units: traces, handle checks, output
// records, toolkit memory and the registered object numbers. C++ linkage:
// nothing here can stand in for a libcrypto symbol.
#ifndef DIALOGHOST_TOOLKIT_QZXCRYPTINTERNAL_H
#define DIALOGHOST_TOOLKIT_QZXCRYPTINTERNAL_H

#include "log/QZLog.h"
#include "toolkit/QZXCrypt.h"

#include "orvane/CEntry.h"

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

// Every trace starts with the source unit, the line and the operation. The
// build names each source's unit in QZX_UNIT ("QZXCrypt", "QZCryptLib", ...).
#ifndef QZX_UNIT
#error "QZX_UNIT must name the toolkit unit this source belongs to"
#endif
#define QZX_TRACE(format, ...) qzlog(QZLOG_DEBUG, "%s %d %s " format, QZX_UNIT, __LINE__, __func__, ##__VA_ARGS__)

// Checks a handle argument named name: 5005 with "<name> is NULL" when the
// handle or its object is missing, 5006 with "<name> type mismatch" when it
// is of another kind. With a table, a handle of the right kind must also
// carry that table (kinds 10 and 11 each name two objects).
#define QZX_CHECK_HANDLE(handle, kind, name) \
    qzxCheckHandle((handle), (kind), nullptr, name, QZX_UNIT, __LINE__, __func__)
#define QZX_CHECK_HANDLE_TABLE(handle, kind, table, name) \
    qzxCheckHandle((handle), (kind), (table), name, QZX_UNIT, __LINE__, __func__)

// Returns the check's code from the calling function when it is not 0.
#define QZX_REQUIRE_HANDLE(handle, kind, name)                             \
    do {                                                                   \
        if (const uint32_t checked = QZX_CHECK_HANDLE(handle, kind, name)) \
            return checked;                                                \
    } while (0)

uint32_t qzxCheckHandle(const CryptHandle* handle, int kind, const QZASN1Method* table, const char* name,
                        const char* unit, int line, const char* operation);

// Runs the body of an exported function so that no exception leaves it:
// running out of memory answers 5002, any other failure 5001.
template <class Body>
uint32_t qzxGuarded(Body&& body) noexcept
{
    return orvane::guardedEntry(std::forward<Body>(body), [](orvane::EntryFailure failure) -> uint32_t {
        return failure == orvane::EntryFailure::OutOfMemory ? QZX_NO_MEMORY : QZX_GENERAL;
    });
}

// Handles.
uint32_t qzxCryptCreateHandle(CryptHandle** out, int kind, void* object, const QZASN1Method* table, void* extra);
uint32_t qzxCryptGetHandle(void** out, const CryptHandle* handle, int kind);
uint32_t qzxCryptGetHandleEx(void** out, const CryptHandle* handle, int kind);

// Output records under the two-call protocol. Too small a buffer answers
// 5003 and either stores the needed length or leaves the blob as it was. An
// allocated result gets extra zero bytes after it.
enum class TooSmall { StoreNeeded, LeaveBlob };
uint32_t qzxDeliver(CryptBlob* blob, const void* bytes, std::size_t length, TooSmall rule, std::size_t extra);
uint32_t qzxCryptAssignBlob(CryptBlob* blob, const unsigned char* bytes, uint32_t length);

char* qzxstrdup(const char* text);
uint32_t qzxhtonl(uint32_t value);
uint32_t qzxntohl(uint32_t value);
int qzxCryptCheckKeyUsage();

// Toolkit memory owned in C++ code.
struct QzxMemRelease {
    void operator()(void* block) const noexcept { QZCryptMemFree(block); }
};
template <class T>
using QzxMemPtr = std::unique_ptr<T, QzxMemRelease>;

// Object numbers of the identifiers registered by initialisation.
extern int NID_ms_scard_logon;
extern int NID_szOID_SUBJECT_DIR_ATTRS;
extern int NID_szTailOfCitizenID;
extern int NID_szSUBJECTTYPE;
extern int NID_szORGANIZATIONID;
extern int NID_szCardRank;
extern int NID_szEntityOID;
extern int NID_szEmail;
extern int NID_szCDCEmpID;
extern int NID_szCMCData;
extern int NID_szAppleMerchantID;

// The digest of a selector (low four bits of a digest argument): MD5,
// SHA-1, SHA-224 ... SHA-512; NULL above 6 or when OpenSSL lacks it.
const char* qzxDigestName(uint32_t selector);
const EVP_MD* qzxDigest(uint32_t selector);
constexpr uint32_t kQzxDigestMask = 0x0F;
constexpr uint32_t kQzxMaxDigest = 6;

// The key's extra-data slot that holds the digest (const EVP_MD*) of the
// OAEP padding for the next private-key decryption.
int qzxKeyDigestSlot();

// The key operations tables of private (kind 6) and public (kind 7) key
// handles.
const QZKeyMethod* qzxCryptRSAPriMethod();
const QZKeyMethod* qzxCryptRSAPubMethod();
uint32_t qzxCacheCTX(EVP_PKEY* key, int privatePart);

// The object number of a dotted OID, registered with OpenSSL (short and
// long name the text itself) when it knows none; NID_undef for text that
// is not an OID.
int qzxRegisterOid(const char* oid);

// The toolkit's short name of an object: the registered names where they
// differ from OpenSSL's ("Email"), else OpenSSL's; NULL when it has none.
const char* qzxShortName(int nid);

// An RSA private key from its primes (either order) and public exponent,
// big-endian: 0, 5005, 5002 or 5065. The caller owns the key.
uint32_t qzxCrypt_CreateRSAPrivateKey(const unsigned char* p, uint32_t pLength, const unsigned char* q,
                                      uint32_t qLength, const unsigned char* e, uint32_t eLength, int flags,
                                      EVP_PKEY** out);

// Releases a symmetric key handle's object: its context, cipher and the
// wiped key record.
void qzxFreeSymmetricKey(void* object);

// The two derivations behind QZXCrypt_ByteToKey. Their names lie in
// OpenSSL's name space, so they keep C++ linkage: no C symbol of ours can
// stand in for one of libcrypto's. PBKDF1: key + IV must fit in one digest.
uint32_t PKCS5_PBKDF1_gen_keyiv(const EVP_MD* digest, const char* pass, int passLength, const unsigned char* salt,
                                int saltLength, int iterations, unsigned char* key, int keyLength, unsigned char* iv,
                                int ivLength);
uint32_t PKCS5_PBKDF2_gen_keyiv(const char* pass, int passLength, const unsigned char* salt, int saltLength,
                                int iterations, unsigned char* key, int keyLength, unsigned char* iv, int ivLength);

#endif
