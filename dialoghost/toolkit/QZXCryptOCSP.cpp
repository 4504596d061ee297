// Certificate status: OCSP requests with their extensions, the exchange
// with a responder and the checks of its answer, chain verification
// against a store, and subject, issuer and validity checks.
#include "toolkit/QZCryptASN1.h"
#include "toolkit/QZCryptCert.h"
#include "toolkit/QZCryptExtension.h"
#include "toolkit/QZCryptOcspHttp.h"
#include "toolkit/QZCryptPattern.h"
#include "toolkit/QZXCryptInternal.h"
#include "toolkit/openssl_modify.h"
#include "toolkit/openssl_qzx.h"

#include "orvane/OpenSslPtr.h"
#include "orvane/Random.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using RequestPtr = orvane::OsslPtr<OCSP_REQUEST, OCSP_REQUEST_free>;
using ResponsePtr = orvane::OsslPtr<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using BasicPtr = orvane::OsslPtr<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using CertIdPtr = orvane::OsslPtr<OCSP_CERTID, OCSP_CERTID_free>;
using ObjectPtr = orvane::OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;
using ExtensionPtr = orvane::OsslPtr<X509_EXTENSION, X509_EXTENSION_free>;
using OctetsPtr = orvane::OsslPtr<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using StoreContextPtr = orvane::OsslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;

// Byte count of the nonce that newRequest writes and verifyCert later compares. Both buffers
// passed to newRequest are declared with it, so a change here alters the request extension and the
// expected answer together.
constexpr int kNonceLength = 16;
// Digest number that signRequest passes to qzxCrypt_ASN1_SignOCSPRequest. The certificate ID gets
// its own SHA-1 separately, through EVP_sha1 in newRequest.
constexpr int kSha1Selector = 2;

// Lets a unique_ptr give back a toolkit handle, so the early returns below need no cleanup of
// their own.
struct HandleRelease {
    void operator()(CryptHandle* handle) const noexcept { QZXCryptFreeHandle(handle); }
};
using OwnedHandle = std::unique_ptr<CryptHandle, HandleRelease>;

// A blob the toolkit fills, released with its owner.
struct BlobOwner {
    // Starts empty, because the destructor also runs when the call meant to fill the blob failed.
    // Copying is deleted since two owners would release the same bytes twice.
    CryptBlob blob{0, nullptr};
    BlobOwner() = default;
    BlobOwner(const BlobOwner&) = delete;
    BlobOwner& operator=(const BlobOwner&) = delete;
    ~BlobOwner() { QZXCryptFreeBlob(&blob); }
};

// Deleter for memory from the C allocator; a buffer obtained with new must not be put under it.
struct SystemRelease {
    void operator()(unsigned char* bytes) const noexcept { std::free(bytes); }
};

// Reads the handle without a null test and casts without a type test, so the handle must be
// non-null and its kind already checked, or known because this code just made it.
template <class T>
T* objectOf(const CryptHandle* handle)
{
    return static_cast<T*>(handle->object);
}

// The tolerant counterpart of objectOf for the optional requestor: a null handle and a handle
// without an object both come out as null, which signRequest takes as no certificate to add.
X509* certificateOrNull(CryptHandle* handle)
{
    return handle != nullptr ? static_cast<X509*>(handle->object) : nullptr;
}

// The responder certificate every status check needs.
uint32_t checkResponder(CryptHandle* responder)
{
    // Tested ahead of the kind check so that a missing handle and an empty one both give
    // QZX_BAD_ARGUMENT. Callers use the object directly afterwards.
    if (responder == nullptr || responder->object == nullptr) {
        QZX_TRACE("hCert is NULL");
        return QZX_BAD_ARGUMENT;
    }
    return QZX_CHECK_HANDLE(responder, QZX_KIND_CERTIFICATE, "hCert");
}

// Turns the outer OCSP status into a toolkit code. Callers test the result as a condition, so
// success has to stay zero. The protocol leaves value 4 unassigned, so a response carrying it
// takes the default branch, as do numbers beyond the defined range.
uint32_t responseStatusCode(int status)
{
    switch (status) {
    case OCSP_RESPONSE_STATUS_SUCCESSFUL: return QZX_OK;
    case OCSP_RESPONSE_STATUS_MALFORMEDREQUEST: return QZX_OCSP_MALFORMED_REQUEST;
    case OCSP_RESPONSE_STATUS_INTERNALERROR: return QZX_OCSP_INTERNAL_ERROR;
    case OCSP_RESPONSE_STATUS_TRYLATER: return QZX_OCSP_TRY_LATER;
    case OCSP_RESPONSE_STATUS_SIGREQUIRED: return QZX_OCSP_SIG_REQUIRED;
    case OCSP_RESPONSE_STATUS_UNAUTHORIZED: return QZX_OCSP_UNAUTHORIZED;
    default: return QZX_OCSP_OTHER_STATUS;
    }
}

uint32_t certificateStatusCode(OCSP_SINGLERESP* single)
{
    // Holds a defined value for the case that the status call writes no reason; the reason is read
    // for revoked certificates alone.
    int reason = OCSP_REVOKED_STATUS_NOSTATUS;
    const int status = OCSP_single_get0_status(single, &reason, nullptr, nullptr, nullptr);
    if (status == V_OCSP_CERTSTATUS_GOOD)
        return QZX_OK;
    if (status == V_OCSP_CERTSTATUS_REVOKED)
        return qzxRevocationCode(reason);
    // Reached for the protocol's own "unknown" status and for a failed status read, so neither can
    // pass as good.
    return QZX_OCSP_STATUS_UNKNOWN;
}

// The single response for the certificate ID, or the first one when none
// is asked for.
OCSP_SINGLERESP* singleFor(OCSP_BASICRESP* basic, const OCSP_CERTID* id)
{
    // Linear search in which the first match wins when a certificate is listed twice. A response
    // without entries skips the loop and yields null. The returned pointer belongs to the basic
    // response and dies with it.
    const int count = OCSP_resp_count(basic);
    for (int at = 0; at < count; ++at) {
        OCSP_SINGLERESP* single = OCSP_resp_get0(basic, at);
        if (id == nullptr)
            return single;
        // The comparison returns 0 for equal IDs, like memcmp.
        if (qzxCrypt_CERT_ID_cmp(OCSP_SINGLERESP_get0_id(single), id) == 0)
            return single;
    }
    return nullptr;
}

// What a response is checked against.
struct Expectation {
    // The pointers are borrowed: the certificate, nonce bytes and ID must outlive the
    // checkResponse call. A null nonce means none was sent, and a null id makes singleFor take the
    // first entry.
    X509* responder = nullptr;
    const unsigned char* nonce = nullptr;
    int nonceLength = 0;
    const OCSP_CERTID* id = nullptr;
};

// Status, signature, responder identity, nonce (when one was sent) and the
// single response's certificate status.
uint32_t checkResponse(OCSP_RESPONSE* response, const Expectation& expected)
{
    // Comes first because a response with an error status carries no signed body, so the later
    // steps would have nothing to work on and would hide the responder's real answer.
    if (const uint32_t status = responseStatusCode(OCSP_response_status(response)))
        return status;
    CryptHandle* key = nullptr;
    if (const uint32_t result = qzxCertPublicKeyHandle(expected.responder, &key))
        return result;
    // Takes the key handle over at once, so that it is freed on each of the returns that follow.
    OwnedHandle ownedKey(key);
    OCSP_BASICRESP* verified = nullptr;
    if (const uint32_t result = qzxCrypt_OCSP_response_verify(response, key, &verified, 0))
        return result;
    // The verified basic response is owned here from now on. The pointer from singleFor points
    // into it, so the status must be read before this function ends.
    BasicPtr basic(verified);
    if (const uint32_t result =
            qzxCrypt_Validate_OCSP_RESPONSE(expected.responder, basic.get(), expected.nonce, expected.nonceLength))
        return result;
    // Looks for the entry only after signature, responder and nonce have passed. With an ID given,
    // a response about a different certificate ends in QZX_OCSP_NO_SINGLE_RESPONSE rather than in
    // that certificate's status.
    OCSP_SINGLERESP* single = singleFor(basic.get(), expected.id);
    if (single == nullptr)
        return QZX_OCSP_NO_SINGLE_RESPONSE;
    return certificateStatusCode(single);
}

uint32_t decodeResponse(const unsigned char* bytes, std::size_t length, ResponsePtr& out)
{
    // The decoder advances the pointer it is given, so it works on a copy and the caller's start
    // address stays intact.
    const unsigned char* cursor = bytes;
    out.reset(d2i_OCSP_RESPONSE(nullptr, &cursor, static_cast<long>(length)));
    if (!out) {
        // Empties OpenSSL's error queue, which is kept per thread; a leftover entry could
        // otherwise be taken for the failure of a later, unrelated call.
        ERR_clear_error();
        return QZX_OCSP_BAD_BASIC;
    }
    return QZX_OK;
}

using ExtensionAppender = int (*)(void* owner, X509_EXTENSION* extension);

// Adapter with the ExtensionAppender signature. The owner loses its type on the way, so this
// function must be paired with an OCSP_REQUEST. Position -1 appends at the end of the list.
int appendToRequest(void* owner, X509_EXTENSION* extension)
{
    return OCSP_REQUEST_add_ext(static_cast<OCSP_REQUEST*>(owner), extension, -1);
}

// Same adapter for one entry of the request; the owner must be an OCSP_ONEREQ.
int appendToSingle(void* owner, X509_EXTENSION* extension)
{
    return OCSP_ONEREQ_add_ext(static_cast<OCSP_ONEREQ*>(owner), extension, -1);
}

uint32_t qzxCryptSetOtherOCSPExtensionByOID(ExtensionAppender append, void* owner, const char* oid, const char* value,
                                            int critical)
{
    if (oid == nullptr || value == nullptr)
        return QZX_BAD_ARGUMENT;
    // A dotted OID unknown to OpenSSL is registered on the way, so the process then knows it. Text
    // that is no dotted OID gives NID_undef and ends here.
    const int nid = qzxRegisterOid(oid);
    if (nid == NID_undef)
        return QZX_GENERAL;
    // Points into OpenSSL's object table, so it is not put under an owner and must not be freed
    // here.
    const ASN1_OBJECT* object = OBJ_nid2obj(nid);
    OctetsPtr octets(ASN1_OCTET_STRING_new());
    if (!octets || ASN1_OCTET_STRING_set(octets.get(), reinterpret_cast<const unsigned char*>(value),
                                         static_cast<int>(std::strlen(value))) != 1)
        return QZX_NO_MEMORY;
    ExtensionPtr extension(X509_EXTENSION_create_by_OBJ(nullptr, object, critical, octets.get()));
    // The list takes a copy of the extension.
    if (!extension || append(owner, extension.get()) != 1) {
        ERR_clear_error();
        return QZX_GENERAL;
    }
    return QZX_OK;
}

// Where an extension reader looks, and how it answers the cases that
// differ between readers.
struct ReaderRules {
    // Answer when the owner is null or has no extensions, as opposed to notFound, which means that
    // a list exists but lacks this extension.
    uint32_t noList;
    uint32_t notAnOid;
    uint32_t notFound;
    bool textFirst; // the name is checked before the list
};

// The extension named by identifier in an extension list read through the
// getters of its owner.
template <class Owner>
struct ExtensionSource {
    // The getters are plain OpenSSL functions for the owner's type, which lets one reader serve
    // four structures. The owner is borrowed and may be null; readExtension tests it before
    // calling a getter.
    Owner* owner;
    int (*count)(Owner*);
    int (*find)(Owner*, const ASN1_OBJECT*, int);
    X509_EXTENSION* (*get)(Owner*, int);
};

// Resolves the identifier, finds the first extension with that object and passes its value to the
// shared value reader. The rules settle which error wins when two apply: with kByOid, a nonsense
// name on an empty list gives QZX_GENERAL, while kResponseByName reports QZX_BAD_ARGUMENT for the
// same pair.
template <class Owner>
uint32_t readExtension(const ExtensionSource<Owner>& source, const char* identifier, const ReaderRules& rules,
                       CryptBlob* out, int* critical)
{
    if (identifier == nullptr || out == nullptr)
        return QZX_BAD_ARGUMENT;
    const bool hasList = source.owner != nullptr && source.count(source.owner) > 0;
    if (!rules.textFirst && !hasList)
        return rules.noList;
    // The 0 admits OpenSSL's short and long names beside dotted numbers, so the readers whose
    // names end in ByOID accept names too.
    ObjectPtr object(OBJ_txt2obj(identifier, 0));
    if (!object) {
        ERR_clear_error();
        return rules.notAnOid;
    }
    // Still needed for the textFirst readers, which passed the earlier test without having a list.
    if (!hasList)
        return rules.noList;
    // Starting from -1 searches from the first entry. A repeated extension is therefore read at
    // its first place.
    const int at = source.find(source.owner, object.get(), -1);
    if (at < 0)
        return rules.notFound;
    return qzxCryptGetOCSPExtensionValue(source.get(source.owner, at), out, critical);
}

ExtensionSource<OCSP_REQUEST> requestExtensions(OCSP_REQUEST* request)
{
    return {request, OCSP_REQUEST_get_ext_count, OCSP_REQUEST_get_ext_by_OBJ, OCSP_REQUEST_get_ext};
}

ExtensionSource<OCSP_ONEREQ> singleRequestExtensions(OCSP_ONEREQ* single)
{
    return {single, OCSP_ONEREQ_get_ext_count, OCSP_ONEREQ_get_ext_by_OBJ, OCSP_ONEREQ_get_ext};
}

ExtensionSource<OCSP_BASICRESP> responseExtensions(OCSP_BASICRESP* basic)
{
    return {basic, OCSP_BASICRESP_get_ext_count, OCSP_BASICRESP_get_ext_by_OBJ, OCSP_BASICRESP_get_ext};
}

ExtensionSource<OCSP_SINGLERESP> singleResponseExtensions(OCSP_SINGLERESP* single)
{
    return {single, OCSP_SINGLERESP_get_ext_count, OCSP_SINGLERESP_get_ext_by_OBJ, OCSP_SINGLERESP_get_ext};
}

// Each set lists the answers for no list, for an unreadable identifier and for an extension not
// found, followed by the order flag. The two response sets differ in that flag alone.
constexpr ReaderRules kByOid{QZX_GENERAL, QZX_BAD_ARGUMENT, QZX_ABSENT, false};
constexpr ReaderRules kResponseByOid{QZX_OCSP_NONCE, QZX_BAD_ARGUMENT, QZX_ABSENT, false};
constexpr ReaderRules kResponseByName{QZX_OCSP_NONCE, QZX_BAD_ARGUMENT, QZX_ABSENT, true};
// One code for all three misses, because QZXCrypt_OCSPRspGetSingleRspExtensionByOID goes on to the
// next entry on exactly that code. A different value in one place would end its search at the
// first entry without the extension.
constexpr ReaderRules kSingleResponse{QZX_ABSENT, QZX_ABSENT, QZX_ABSENT, true};

// The first single request of a request handle.
uint32_t firstSingleRequest(CryptHandle* hOCSPReq, OCSP_ONEREQ** out)
{
    auto* request = objectOf<OCSP_REQUEST>(hOCSPReq);
    // A request without entries is refused before index 0 is read. The pointer handed out belongs
    // to the request and must not be freed.
    if (OCSP_request_onereq_count(request) <= 0)
        return QZX_GENERAL;
    *out = OCSP_request_onereq_get0(request, 0);
    return QZX_OK;
}

// Asks for the kind and for the ASN.1 method table that newRequest gives its handles; the casts to
// OCSP_REQUEST depend on this check having passed.
uint32_t checkRequest(CryptHandle* hOCSPReq)
{
    return QZX_CHECK_HANDLE_TABLE(hOCSPReq, QZX_KIND_OCSP_REQUEST, qzxCryptASN1OCSPRequestMethod(), "hOCSPReq");
}

uint32_t checkResponseHandle(CryptHandle* hOCSPRsp)
{
    return QZX_CHECK_HANDLE_TABLE(hOCSPRsp, QZX_KIND_OCSP_RESPONSE, qzxCryptASN1OCSPResponseMethod(), "hOCSPRsp");
}

// Runs an operation on the request of a request handle.
template <class Body>
uint32_t withRequest(CryptHandle* hOCSPReq, Body&& body)
{
    // The handle is checked before the body starts, so a body may use objectOf without testing
    // again.
    if (const uint32_t checked = checkRequest(hOCSPReq))
        return checked;
    return qzxGuarded([&]() -> uint32_t { return body(objectOf<OCSP_REQUEST>(hOCSPReq)); });
}

// Runs an operation on the first single request of a request handle; a
// request without one answers 5001.
template <class Body>
uint32_t withFirstSingleRequest(CryptHandle* hOCSPReq, Body&& body)
{
    // Goes through withRequest for the handle check, then fetches the entry itself, which is why
    // the request passed to the lambda stays unnamed.
    return withRequest(hOCSPReq, [&](OCSP_REQUEST*) -> uint32_t {
        OCSP_ONEREQ* single = nullptr;
        if (const uint32_t result = firstSingleRequest(hOCSPReq, &single))
            return result;
        return body(single);
    });
}

// Runs a reader over the basic response of a response handle.
template <class Read>
uint32_t withBasicResponse(CryptHandle* hOCSPRsp, Read&& read)
{
    if (const uint32_t checked = checkResponseHandle(hOCSPRsp))
        return checked;
    return qzxGuarded([&]() -> uint32_t {
        OCSP_BASICRESP* taken = nullptr;
        if (const uint32_t result = qzxCrypt_OCSP_get_basicrsp(objectOf<OCSP_RESPONSE>(hOCSPRsp), &taken))
            return result;
        // The basic response lives only while read runs, so a reader must not keep pointers into
        // it after returning.
        BasicPtr basic(taken);
        return read(basic.get());
    });
}

uint32_t readRequestExtension(CryptHandle* hOCSPReq, const char* identifier, const ReaderRules& rules, CryptBlob* out,
                              int* critical)
{
    return withRequest(hOCSPReq, [&](OCSP_REQUEST* request) {
        return readExtension(requestExtensions(request), identifier, rules, out, critical);
    });
}

uint32_t readResponseExtension(CryptHandle* hOCSPRsp, const char* identifier, const ReaderRules& rules, CryptBlob* out,
                               int* critical)
{
    return withBasicResponse(hOCSPRsp, [&](OCSP_BASICRESP* basic) {
        return readExtension(responseExtensions(basic), identifier, rules, out, critical);
    });
}

// A new request for the subject, with a fresh nonce, as a kind-10 handle.
uint32_t newRequest(CryptHandle* hSubject, CryptHandle* hStore, unsigned char* nonce, CryptHandle** out)
{
    CryptHandle* found = nullptr;
    // The issuer has to be found first, since an OCSP certificate ID consists of hashes of the
    // issuer's name and key plus the subject's serial number. A store without the issuer ends the
    // call here.
    if (const uint32_t result = QZXCrypt_GetCertIssuer(hSubject, hStore, &found))
        return result;
    OwnedHandle issuer(found);
    // The caller's buffer must hold kNonceLength bytes. It is filled here so that the caller can
    // compare the answer with the same bytes that went into the request.
    orvane::randomBytes(nonce, kNonceLength);
    RequestPtr request(qzxCrypt_CreateOCSPRequest(nullptr, objectOf<X509>(issuer.get()), objectOf<X509>(hSubject),
                                                  EVP_sha1(), nonce, kNonceLength, 0, nullptr));
    if (!request) {
        ERR_clear_error();
        return QZX_GENERAL;
    }
    if (const uint32_t result =
            qzxCryptCreateHandle(out, QZX_KIND_OCSP_REQUEST, request.get(), qzxCryptASN1OCSPRequestMethod(), nullptr))
        return result;
    // The handle owns the request from here on. Releasing earlier would leak the request if making
    // the handle failed; not releasing would free it twice.
    request.release();
    return QZX_OK;
}

// Signs the request with SHA-1 and the key, replacing any signature, and
// puts the requestor's certificate beside it.
uint32_t signRequest(CryptHandle* hOCSPReq, CryptHandle* hKey, X509* requestor)
{
    // Failures other than lack of memory are folded into QZX_SIGN_FAILED, so the finer cause is
    // lost to the caller.
    if (const uint32_t result = qzxCrypt_ASN1_SignOCSPRequest(hOCSPReq, hKey, kSha1Selector))
        return result == QZX_NO_MEMORY ? result : static_cast<uint32_t>(QZX_SIGN_FAILED);
    // Certificates sit in the signature part of an OCSP request, outside the signed bytes. Adding
    // one after signing leaves the signature valid, whereas one added before would go when signing
    // replaces that part.
    if (requestor != nullptr && OCSP_request_add1_cert(objectOf<OCSP_REQUEST>(hOCSPReq), requestor) != 1) {
        ERR_clear_error();
        return QZX_NO_MEMORY;
    }
    return QZX_OK;
}

// The response bytes from the responder, in a system allocation.
struct Received {
    // Freed with std::free through SystemRelease, so the bytes must stay alive until they have
    // been encoded and decoded.
    std::unique_ptr<unsigned char, SystemRelease> bytes;
    std::size_t length = 0;
};

// Sends the request as it stands, so signing has to be finished before. The length is written
// straight into out, while the bytes get their owner after success.
uint32_t send(CryptHandle* hOCSPReq, const char* url, Received& out)
{
    unsigned char* body = nullptr;
    if (const uint32_t result = qzxCryptSendOCSPRequest(objectOf<OCSP_REQUEST>(hOCSPReq), url, &body, &out.length, 0))
        return result;
    out.bytes.reset(body);
    return QZX_OK;
}

// The certificate ID of the request's first single request, copied.
uint32_t requestCertId(CryptHandle* hOCSPReq, CertIdPtr& out)
{
    OCSP_ONEREQ* single = nullptr;
    if (firstSingleRequest(hOCSPReq, &single) != QZX_OK)
        return QZX_GENERAL;
    // The ID inside the request is borrowed, so a copy is made that does not depend on what later
    // happens to the request.
    out.reset(OCSP_CERTID_dup(OCSP_onereq_get0_id(single)));
    return out ? QZX_OK : QZX_NO_MEMORY;
}

bool usableUrl(const char* url)
{
    return url != nullptr && *url != '\0';
}

// Sends a request made earlier and checks the answer against what that request holds: nonce and
// certificate ID are read back from it before signing and sending. From the moment the response
// handle is made, *out stays set even if a later check fails, so the caller must release it on a
// nonzero result as well.
uint32_t verifyByRequest(CryptHandle* hOCSPReq, CryptHandle* requestor, CryptHandle* hKey, CryptHandle* responder,
                         const char* url, CryptHandle** out)
{
    BlobOwner nonceValue;
    // A request with no extensions at all fails here with QZX_GENERAL. One that has extensions but
    // no nonce passes with an empty blob, and the response is then checked without a nonce.
    if (const uint32_t result = QZXCrypt_OCSPReqGetReqExtension(hOCSPReq, "OCSP Nonce", 0, &nonceValue.blob, nullptr))
        return result;
    CertIdPtr id;
    if (const uint32_t result = requestCertId(hOCSPReq, id))
        return result;
    if (hKey != nullptr) {
        if (const uint32_t result = signRequest(hOCSPReq, hKey, certificateOrNull(requestor)))
            return result;
    }
    Received received;
    if (const uint32_t result = send(hOCSPReq, url, received))
        return result;
    ResponsePtr response;
    if (const uint32_t result = decodeResponse(received.bytes.get(), received.length, response))
        return result;
    // An error status is reported before a handle is made, so in that case *out remains null.
    if (const uint32_t status = responseStatusCode(OCSP_response_status(response.get())))
        return status;
    OCSP_RESPONSE* kept = response.get();
    if (const uint32_t result =
            qzxCryptCreateHandle(out, QZX_KIND_OCSP_RESPONSE, kept, qzxCryptASN1OCSPResponseMethod(), nullptr))
        return result;
    // The handle now owns the response; kept remains usable for as long as that handle lives.
    response.release();
    Expectation expected;
    expected.responder = objectOf<X509>(responder);
    expected.id = id.get();
    // The nonce is what follows the OCTET STRING header of the value.
    if (nonceValue.blob.data != nullptr && nonceValue.blob.length >= 2) {
        expected.nonce = nonceValue.blob.data + 2;
        expected.nonceLength = static_cast<int>(nonceValue.blob.length - 2);
    }
    return checkResponse(kept, expected);
}

// Does the whole exchange in one call: it makes the request, signs it if a key is given, sends it
// and checks the answer. The nonce comes from the local buffer instead of being read back from the
// extension, so there is no header to skip. Request and response are both released on return.
uint32_t verifyCert(CryptHandle* requestor, CryptHandle* hKey, CryptHandle* hSubject, CryptHandle* hStore,
                    CryptHandle* responder, const char* url, CryptBlob* base64)
{
    unsigned char nonce[kNonceLength];
    CryptHandle* made = nullptr;
    if (const uint32_t result = newRequest(hSubject, hStore, nonce, &made))
        return result;
    OwnedHandle request(made);
    CertIdPtr id;
    if (const uint32_t result = requestCertId(request.get(), id))
        return result;
    // Without a key the request goes out unsigned and the requestor's certificate is not used.
    if (hKey != nullptr) {
        if (const uint32_t result = signRequest(request.get(), hKey, certificateOrNull(requestor)))
            return result;
    }
    Received received;
    if (const uint32_t result = send(request.get(), url, received))
        return result;
    // The received bytes are encoded for the caller before decoding and checking, so they are
    // available even when the response turns out to be malformed or the certificate revoked.
    if (base64 != nullptr && received.length > 0) {
        if (const uint32_t result = QZXCrypt_EncodeEx(received.bytes.get(), received.length, base64))
            return result;
    }
    ResponsePtr response;
    if (const uint32_t result = decodeResponse(received.bytes.get(), received.length, response))
        return result;
    Expectation expected;
    expected.responder = objectOf<X509>(responder);
    expected.nonce = nonce;
    expected.nonceLength = kNonceLength;
    expected.id = id.get();
    return checkResponse(response.get(), expected);
}

uint32_t verifyChain(CryptHandle* hCert, CryptHandle* hStore, uint32_t flags, int64_t time)
{
    // The null in the init call means that no extra intermediates are supplied, so the
    // certificates needed to build the chain must come from the store.
    StoreContextPtr context(X509_STORE_CTX_new());
    if (!context ||
        X509_STORE_CTX_init(context.get(), objectOf<X509_STORE>(hStore), objectOf<X509>(hCert), nullptr) != 1)
        return QZX_NO_MEMORY;
    // The flag chooses between two callbacks, which take part in the verification below; both must
    // be set before X509_verify_cert runs.
    X509_STORE_CTX_set_verify(context.get(),
                              (flags & QZX_CHAIN_WITH_CRLS) ? qzxCrypt_cert_crl_verify : qzxCrypt_cert_verify);
    // Zero or a negative time leaves OpenSSL's default, the current time; a positive one is taken
    // as seconds since the epoch.
    if (time > 0)
        X509_STORE_CTX_set_time(context.get(), 0, static_cast<time_t>(time));
    // The call returns 1 for a good chain, 0 for a bad one and a negative number when it could not
    // run, hence the test for greater than zero.
    const bool good = X509_verify_cert(context.get()) > 0;
    ERR_clear_error();
    if (good)
        return QZX_OK;
    // The cause is stored in the context, not in the error queue, so clearing the queue above does
    // not lose it.
    const int error = X509_STORE_CTX_get_error(context.get());
    QZX_TRACE("chain verification error %d", error);
    return qzxChainErrorCode(error);
}

} // namespace

int qzxRegisterOid(const char* oid)
{
    ObjectPtr object(OBJ_txt2obj(oid, 1));
    if (!object) {
        ERR_clear_error();
        return NID_undef;
    }
    int nid = OBJ_obj2nid(object.get());
    if (nid == NID_undef) {
        // OpenSSL 3 refuses to create an identifier it knows, so only new
        // ones are registered.
        nid = OBJ_create(oid, oid, oid);
        if (nid == NID_undef)
            ERR_clear_error();
    }
    return nid;
}

// Builds the request without contacting the responder, although a non-empty URL is required. The
// local nonce buffer may go, because QZXCrypt_OCSPVerifyCertByOCSPReq reads the nonce back from
// the request's extension.
uint32_t QZXCrypt_CreateOCSPRequest(CryptHandle*, CryptHandle* hSubject, CryptHandle* hStore, const char* url, int,
                                    CryptHandle** out)
{
    QZX_REQUIRE_HANDLE(hSubject, QZX_KIND_CERTIFICATE, "hSubject");
    if (out == nullptr || !usableUrl(url))
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    return qzxGuarded([&] {
        unsigned char nonce[kNonceLength];
        return newRequest(hSubject, hStore, nonce, out);
    });
}

uint32_t QZXCrypt_OCSPReqAddReqExtensionByOID(CryptHandle* hOCSPReq, const char* oid, const char* value, int critical)
{
    return withRequest(hOCSPReq, [&](OCSP_REQUEST* request) {
        return qzxCryptSetOtherOCSPExtensionByOID(appendToRequest, request, oid, value, critical);
    });
}

// Extends the first entry; further entries of the request stay as they are.
uint32_t QZXCrypt_OCSPReqAddSingleReqExtensionByOID(CryptHandle* hOCSPReq, const char* oid, const char* value,
                                                    int critical)
{
    return withFirstSingleRequest(hOCSPReq, [&](OCSP_ONEREQ* single) {
        return qzxCryptSetOtherOCSPExtensionByOID(appendToSingle, single, oid, value, critical);
    });
}

uint32_t QZXCrypt_OCSPReqGetReqExtensionByOID(CryptHandle* hOCSPReq, const char* identifier, int, CryptBlob* out,
                                              int* critical)
{
    return readRequestExtension(hOCSPReq, identifier, kByOid, out, critical);
}

uint32_t QZXCrypt_OCSPReqGetReqExtension(CryptHandle* hOCSPReq, const char* identifier, int, CryptBlob* out,
                                         int* critical)
{
    // Not found is no failure here: the blob stays empty.
    constexpr ReaderRules kByName{QZX_GENERAL, QZX_BAD_ARGUMENT, QZX_OK, true};
    return readRequestExtension(hOCSPReq, identifier, kByName, out, critical);
}

uint32_t QZXCrypt_OCSPReqGetSingleReqExtensionByOID(CryptHandle* hOCSPReq, const char* identifier, int, CryptBlob* out,
                                                    int* critical)
{
    return withFirstSingleRequest(hOCSPReq, [&](OCSP_ONEREQ* single) {
        return readExtension(singleRequestExtensions(single), identifier, kByOid, out, critical);
    });
}

uint32_t QZXCrypt_OCSPRspGetRspExtensionByOID(CryptHandle* hOCSPRsp, const char* identifier, int, CryptBlob* out,
                                              int* critical)
{
    return readResponseExtension(hOCSPRsp, identifier, kResponseByOid, out, critical);
}

uint32_t QZXCrypt_OCSPRspGetRspExtension(CryptHandle* hOCSPRsp, const char* identifier, int, CryptBlob* out,
                                         int* critical)
{
    return readResponseExtension(hOCSPRsp, identifier, kResponseByName, out, critical);
}

uint32_t QZXCrypt_OCSPRspGetSingleRspExtensionByOID(CryptHandle* hOCSPRsp, const char* identifier, int, CryptBlob* out,
                                                    int* critical)
{
    // Walks the entries in order and stops at the first whose result is something other than
    // QZX_ABSENT, whether that is a value or an error. A response without entries gives QZX_ABSENT
    // too.
    return withBasicResponse(hOCSPRsp, [&](OCSP_BASICRESP* basic) -> uint32_t {
        const int count = OCSP_resp_count(basic);
        for (int at = 0; at < count; ++at) {
            const uint32_t result = readExtension(singleResponseExtensions(OCSP_resp_get0(basic, at)), identifier,
                                                  kSingleResponse, out, critical);
            if (result != QZX_ABSENT)
                return result;
        }
        return QZX_ABSENT;
    });
}

// Checks a response received elsewhere. With no request at hand, neither nonce nor certificate ID
// is expected, so the result is the status of the first entry. Null bytes give the same code as
// bytes that do not decode.
uint32_t QZXCryptOCSPVerifyResponse(CryptHandle* responder, uint32_t length, const unsigned char* response, int)
{
    if (const uint32_t checked = checkResponder(responder))
        return checked;
    if (response == nullptr)
        return QZX_OCSP_BAD_BASIC;
    QZXCryptInitialize();
    return qzxGuarded([&]() -> uint32_t {
        ResponsePtr decoded;
        if (const uint32_t result = decodeResponse(response, length, decoded))
            return result;
        Expectation expected;
        expected.responder = objectOf<X509>(responder);
        return checkResponse(decoded.get(), expected);
    });
}

uint32_t QZXCrypt_OCSPVerifyCertByOCSPReq(CryptHandle* hOCSPReq, CryptHandle* requestor, CryptHandle* hKey,
                                          CryptHandle* responder, const char* url, int, CryptHandle** out)
{
    // The argument checks run before *out is cleared, so a call refused by one of them leaves the
    // caller's variable untouched.
    if (const uint32_t checked = checkRequest(hOCSPReq))
        return checked;
    if (out == nullptr || !usableUrl(url))
        return QZX_BAD_ARGUMENT;
    if (const uint32_t checked = checkResponder(responder))
        return checked;
    // A requestor handle without an object counts as no requestor and skips the kind check;
    // certificateOrNull later turns it into null.
    if (requestor != nullptr && requestor->object != nullptr)
        QZX_REQUIRE_HANDLE(requestor, QZX_KIND_CERTIFICATE, "hCert");
    QZXCryptInitialize();
    *out = nullptr;
    return qzxGuarded([&] { return verifyByRequest(hOCSPReq, requestor, hKey, responder, url, out); });
}

// The variant that makes its own request. It needs the subject and a store holding the subject's
// issuer, and it returns the encoded answer in response if that is not null.
uint32_t QZXCrypt_OCSPVerifyCert(CryptHandle* requestor, CryptHandle* hKey, CryptHandle* hSubject, CryptHandle* hStore,
                                 CryptHandle* responder, const char* url, int, CryptBlob* response)
{
    QZX_REQUIRE_HANDLE(hSubject, QZX_KIND_CERTIFICATE, "hSubject");
    if (!usableUrl(url))
        return QZX_BAD_ARGUMENT;
    if (const uint32_t checked = checkResponder(responder))
        return checked;
    if (requestor != nullptr && requestor->object != nullptr)
        QZX_REQUIRE_HANDLE(requestor, QZX_KIND_CERTIFICATE, "hCert");
    QZXCryptInitialize();
    return qzxGuarded([&] { return verifyCert(requestor, hKey, hSubject, hStore, responder, url, response); });
}

uint32_t QZXCrypt_VerifyCertChain(CryptHandle* hCert, CryptHandle* hStore, uint32_t flags, int64_t time)
{
    QZX_REQUIRE_HANDLE(hCert, QZX_KIND_CERTIFICATE, "hCert");
    QZX_REQUIRE_HANDLE(hStore, QZX_KIND_STORE, "hStore");
    return qzxGuarded([&] { return verifyChain(hCert, hStore, flags, time); });
}

// Null patterns are skipped, and a mismatch in subject or issuer gives the same code. With both
// patterns null and the validity bit clear, the answer is QZX_OK without a look at the
// certificate's contents.
uint32_t QZXCrypt_ValidateCertificateEx(CryptHandle* hCert, const char* subjectPattern, const char* issuerPattern,
                                        uint32_t flags)
{
    QZX_REQUIRE_HANDLE(hCert, QZX_KIND_CERTIFICATE, "hCert");
    return qzxGuarded([&]() -> uint32_t {
        auto* certificate = objectOf<X509>(hCert);
        // One flags word serves two purposes: it is passed whole to the pattern matchers, and its
        // QZX_CHECK_VALIDITY bit turns on the validity check at the end.
        const int patternFlags = static_cast<int>(flags);
        if (subjectPattern != nullptr && qzxCrypt_ValidateCertSubject(certificate, subjectPattern, patternFlags) != 0)
            return QZX_CERT_UNTRUSTED;
        if (issuerPattern != nullptr && qzxCrypt_ValidateCertIssuer(certificate, issuerPattern, patternFlags) != 0)
            return QZX_CERT_UNTRUSTED;
        if (flags & QZX_CHECK_VALIDITY)
            return qzxCryptValidateCert(certificate, 0);
        return QZX_OK;
    });
}
