// The OCSP helpers of the toolkit and the readers of the newest entry of
// the thread's error queue.
#include "toolkit/openssl_qzx.h"

#include "orvane/OpenSslPtr.h"

#include <openssl/err.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Length difference first, then the first differing byte.
int compareBytes(const unsigned char* a, int aLength, const unsigned char* b, int bLength)
{
    // The result orders values for equality tests and sorting, not by magnitude: the single byte
    // 09 sorts before the two bytes 01 00 because 1 - 2 is negative.
    if (aLength != bLength)
        return aLength - bLength;
    for (int at = 0; at < aLength; ++at) {
        if (a[at] != b[at])
            return a[at] - b[at];
    }
    return 0;
}

// Serves hashes and serial numbers alike, since OpenSSL's ASN1_INTEGER and ASN1_OCTET_STRING share
// the ASN1_STRING structure.
int compareStrings(const ASN1_STRING* a, const ASN1_STRING* b)
{
    return compareBytes(ASN1_STRING_get0_data(a), ASN1_STRING_length(a), ASN1_STRING_get0_data(b),
                        ASN1_STRING_length(b));
}

// Matches the certificate against the responder ID of the response, which carries either a subject
// name or a key hash. The two forms report a mismatch with different codes.
uint32_t checkResponder(X509* responder, OCSP_BASICRESP* basic)
{
    const ASN1_OCTET_STRING* keyHash = nullptr;
    const X509_NAME* name = nullptr;
    if (OCSP_resp_get0_id(basic, &keyHash, &name) != 1)
        return QZX_GENERAL;
    if (name != nullptr)
        return X509_NAME_cmp(X509_get_subject_name(responder), name) == 0 ? QZX_OK : QZX_OCSP_RESPONDER_MISMATCH;
    if (keyHash == nullptr)
        return QZX_GENERAL;
    const EVP_MD* sha1 = EVP_get_digestbyname("SHA1");
    if (sha1 == nullptr)
        return QZX_NO_ALGORITHM;
    // The key hash covers the contents of the public key bit string, without tag, length or
    // unused-bits byte, so the string's data is digested and not the whole encoded key structure.
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(responder);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (bits == nullptr || EVP_Digest(ASN1_STRING_get0_data(bits), static_cast<std::size_t>(ASN1_STRING_length(bits)),
                                      digest, &length, sha1, nullptr) != 1)
        return QZX_GENERAL;
    return compareBytes(digest, static_cast<int>(length), ASN1_STRING_get0_data(keyHash),
                        ASN1_STRING_length(keyHash)) == 0
               ? QZX_OK
               : QZX_SIGNATURE_MISMATCH;
}

// The extension value must be the OCTET STRING header and the nonce.
uint32_t checkNonce(OCSP_BASICRESP* basic, const unsigned char* nonce, int nonceLength)
{
    if (OCSP_BASICRESP_get_ext_count(basic) <= 0)
        return QZX_OCSP_NONCE;
    const int at = OCSP_BASICRESP_get_ext_by_NID(basic, NID_id_pkix_OCSP_Nonce, -1);
    if (at < 0)
        return QZX_OCSP_NONCE;
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(OCSP_BASICRESP_get_ext(basic, at));
    // The two extra bytes are the tag and a one-byte length, a form that reaches up to 127 nonce
    // bytes. A 16-byte nonce needs a value of 18 bytes and is compared from offset 2. The length
    // test runs first and keeps memcmp inside the value.
    if (value == nullptr || ASN1_STRING_length(value) != nonceLength + 2 ||
        std::memcmp(ASN1_STRING_get0_data(value) + 2, nonce, static_cast<std::size_t>(nonceLength)) != 0)
        return QZX_OCSP_NONCE;
    return QZX_OK;
}

// One entry of the queue, kept while the others are raised again.
struct QueuedError {
    unsigned long code;
    const char* file;
    int line;
    const char* function;
    // An own copy of the text, since the queue may reuse its storage as soon as entries are raised
    // again.
    std::string data;
    int flags;
};

void raiseAgain(const QueuedError& entry)
{
    // ERR_new opens the entry, ERR_set_debug gives it the original place and ERR_set_error
    // completes it; in this order the entry keeps its first file and line instead of pointing
    // here.
    ERR_new();
    ERR_set_debug(entry.file, entry.line, entry.function);
    // The text goes through "%s" so that a percent sign in it is not taken as a format. Entries
    // without text are raised without any.
    if (entry.flags & ERR_TXT_STRING)
        ERR_set_error(ERR_GET_LIB(entry.code), ERR_GET_REASON(entry.code), "%s", entry.data.c_str());
    else
        ERR_set_error(ERR_GET_LIB(entry.code), ERR_GET_REASON(entry.code), nullptr);
}

} // namespace

OCSP_REQUEST* qzxCrypt_CreateOCSPRequest(X509*, X509* issuer, X509* subject, const EVP_MD* md,
                                         const unsigned char* nonce, int nonceLength, int, OCSP_CERTID** id)
{
    orvane::OsslPtr<OCSP_REQUEST, OCSP_REQUEST_free> request(OCSP_REQUEST_new());
    if (!request)
        return nullptr;
    const bool given = nonce != nullptr && nonceLength > 0;
    // A null nonce makes OpenSSL generate a random one. With a length of 20 and no bytes it is 20
    // random bytes; with a length of 0 it is 16, even if a pointer was passed.
    if (OCSP_request_add1_nonce(request.get(), given ? const_cast<unsigned char*>(nonce) : nullptr,
                                nonceLength > 0 ? nonceLength : 16) != 1)
        return nullptr;
    // The ID is built from the issuer's name and key and the subject's serial number, so the
    // issuer must be the one that issued the subject.
    OCSP_CERTID* certId = OCSP_cert_id_new(md, X509_get_subject_name(issuer), X509_get0_pubkey_bitstr(issuer),
                                           X509_get_serialNumber(subject));
    if (certId == nullptr)
        return nullptr;
    // On success the request takes over the ID, so it is freed by hand only on failure.
    if (OCSP_request_add0_id(request.get(), certId) == nullptr) {
        OCSP_CERTID_free(certId);
        return nullptr;
    }
    // The caller gets a borrowed pointer that lives as long as the request and must not be freed.
    // It is set only on success.
    if (id != nullptr)
        *id = certId;
    return request.release();
}

int qzxCrypt_CERT_ID_cmp(const OCSP_CERTID* a, const OCSP_CERTID* b)
{
    ASN1_OCTET_STRING* aName = nullptr;
    ASN1_OCTET_STRING* aKey = nullptr;
    ASN1_INTEGER* aSerial = nullptr;
    ASN1_OCTET_STRING* bName = nullptr;
    ASN1_OCTET_STRING* bKey = nullptr;
    ASN1_INTEGER* bSerial = nullptr;
    // The pointers fetched here belong to the two IDs, so nothing is released; the casts only
    // satisfy a signature without const.
    if (OCSP_id_get0_info(&aName, nullptr, &aKey, &aSerial, const_cast<OCSP_CERTID*>(a)) != 1 ||
        OCSP_id_get0_info(&bName, nullptr, &bKey, &bSerial, const_cast<OCSP_CERTID*>(b)) != 1)
        return -1;
    // Name hash, key hash and serial number are compared in turn, and the first difference
    // decides. Zero means all three are equal.
    if (const int names = compareStrings(aName, bName))
        return names;
    if (const int keys = compareStrings(aKey, bKey))
        return keys;
    return compareStrings(aSerial, bSerial);
}

// A null responder or a null nonce skips its check, so with both null the result is QZX_OK for any
// response given. The responder is checked first and its error hides a nonce error.
uint32_t qzxCrypt_Validate_OCSP_RESPONSE(X509* responder, OCSP_BASICRESP* basic, const unsigned char* nonce,
                                         int nonceLength)
{
    if (basic == nullptr)
        return QZX_BAD_ARGUMENT;
    if (responder != nullptr) {
        if (const uint32_t result = checkResponder(responder, basic))
            return result;
    }
    if (nonce != nullptr)
        return checkNonce(basic, nonce, nonceLength);
    return QZX_OK;
}

unsigned long get_last_error_values(int remove, const char** file, int* line, const char** data, int* flags)
{
    // Keeps the text of a removed entry alive for the caller; the pointer handed out stays valid
    // until the same thread removes another entry.
    thread_local std::string removedData;
    const char* entryFile = nullptr;
    int entryLine = 0;
    const char* entryData = nullptr;
    int entryFlags = 0;
    const unsigned long code = ERR_peek_last_error_all(&entryFile, &entryLine, nullptr, &entryData, &entryFlags);
    // With an empty queue the outputs are left as they were, so callers must look at the code
    // before reading them.
    if (code == 0)
        return 0;
    if (remove) {
        // No public call takes the newest entry: take them all and raise
        // every one but the newest again, in their order.
        std::vector<QueuedError> entries;
        for (;;) {
            QueuedError entry{};
            const char* text = nullptr;
            entry.code = ERR_get_error_all(&entry.file, &entry.line, &entry.function, &text, &entry.flags);
            if (entry.code == 0)
                break;
            entry.data = text != nullptr ? text : "";
            entries.push_back(std::move(entry));
        }
        // The peek above found an entry, so the list is not empty here. With A, B and C queued, C
        // is kept for the caller while A and B go back in that order.
        removedData = entries.back().data;
        entryFlags = entries.back().flags;
        entries.pop_back();
        for (const QueuedError& entry : entries)
            raiseAgain(entry);
        entryData = removedData.c_str();
    }
    // File and line are written only as a pair; asking for one alone gives neither.
    if (file != nullptr && line != nullptr) {
        const bool known = entryFile != nullptr && *entryFile != '\0';
        *file = known ? entryFile : "NA";
        *line = known ? entryLine : 0;
    }
    // Flags are written only when data is asked for too, and are 0 whenever the text is reported
    // as empty.
    if (data != nullptr) {
        const bool present = entryData != nullptr && (entryFlags & ERR_TXT_STRING);
        *data = present ? entryData : "";
        if (flags != nullptr)
            *flags = present ? entryFlags : 0;
    }
    return code;
}

unsigned long ERR_get_last_error()
{
    // Takes the newest entry off the queue, whereas OpenSSL's ERR_get_error takes the oldest.
    return get_last_error_values(1, nullptr, nullptr, nullptr, nullptr);
}
