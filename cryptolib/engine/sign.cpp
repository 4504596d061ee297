// Signing with the selected certificate's token key: PKCS#7 SignedData and
// PKCS#1 v1.5 signatures. The private-key operation runs on the token.
#include "engine/sign.h"

#include "engine/cert_text.h"
#include "zela_codes.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/msg_util.h"
#include "engine/signed_data.h"
#include "p11/p11_share.h"
#include "export_guard.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>
#include "orvane/OpenSslPtr.h"

namespace {

using zela::kPkcs1SignFailed;
using zela::kPkcs7SignFailed;

using zela::BioChainPtr;
using zela::Bytes;
using zela::Pkcs7Ptr;
using zela::PkeyCtxPtr;

using MdCtxPtr = orvane::OsslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;

// The checks every signature starts with; noPairCode is the code for a
// missing certificate or key.
int checkSigning(const CertKeyPair *pair, const unsigned char *data, int length, int noPairCode)
{
    // The order of these tests decides which code a caller sees when several things are wrong:
    // null data with no slot gives kBadParameter, not kNoSlot. The pair comes last, so its code
    // means that the data, length and slot tests have passed.
    if (!zela::engine().loadcrypto)
        return zela::fail(zela::kNoSlot, "No init crypto!!");
    if (data == nullptr)
        return zela::fail(zela::kBadParameter, "no signdata!!");
    if (length <= 0)
        return zela::fail(zela::kBadParameter, "no signdataSize!!");
    if (zela::engine().slot == nullptr)
        return zela::fail(zela::kNoSlot, "no slot!!");
    // The tests run left to right, so a null pair or certificate record is never followed.
    // signPkcs7 has this case reported as kNoCert, the PKCS#1 functions as kPkcs1SignFailed.
    if (pair == nullptr || pair->cert == nullptr || pair->cert->x509 == nullptr || pair->key == nullptr)
        return zela::fail(noPairCode, "No Cert or No PriveateKey!!");
    return 0;
}

// The digest type of a digest's length, or NID_undef.
int digestTypeOf(int length)
{
    // Only the length is looked at: 32 bytes count as SHA-256 whichever hash made them, and 28
    // bytes give NID_undef. Callers must test for NID_undef before signing.
    switch (length) {
    case 20: return NID_sha1;
    case 32: return NID_sha256;
    case 48: return NID_sha384;
    case 64: return NID_sha512;
    default: return NID_undef;
    }
}

// The PKCS#7 SignedData over the data (SHA-256, no authenticated attributes,
// the signer certificate alone), its content left out when detached.
int signedData(X509 *cert, EVP_PKEY *key, const unsigned char *data, int length, bool detached, const char *newFailure,
               std::string &out)
{
    // The digest is signed in the last step, on the token.
    switch (zela::makeSignedData(cert, key, EVP_sha256(), data, length, detached, out)) {
    case zela::SignedDataStep::kDone: return 0;
    // The text comes from the caller, as signPkcs7 and interPKCS7Sign word this one failure
    // differently.
    case zela::SignedDataStep::kNew: return zela::fail(kPkcs7SignFailed, newFailure);
    case zela::SignedDataStep::kSetType: return zela::fail(kPkcs7SignFailed, "openssl PKCS7_set_type Error!!");
    case zela::SignedDataStep::kSignature: return zela::fail(kPkcs7SignFailed, "openssl PKCS7_add_signature Error!!");
    case zela::SignedDataStep::kCertificate:
        return zela::fail(kPkcs7SignFailed, "openssl PKCS7_add_certificate Error!!");
    case zela::SignedDataStep::kInit: return zela::fail(kPkcs7SignFailed, "openssl PKCS7_dataInit Error!!");
    case zela::SignedDataStep::kWrite: return zela::fail(kPkcs7SignFailed, "openssl BIO_write Error!!");
    case zela::SignedDataStep::kFlush: return zela::fail(kPkcs7SignFailed, "openssl BIO_flush Error!!");
    // The last step leaves the switch for the return below it, which also catches a value outside
    // the listed steps, so no path ends without a code.
    case zela::SignedDataStep::kFinal: break;
    }
    return zela::fail(kPkcs7SignFailed, "openssl PKCS7_dataFinal Error!!");
}

// PKCS#1 v1.5 signature of a digest through OpenSSL's RSA signature, which
// builds the DigestInfo and hands it to the key's token operation.
bool signDigestWithKey(EVP_PKEY *key, int type, const unsigned char *digest, int length, Bytes &signature)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    const EVP_MD *md = EVP_get_digestbynid(type);
    // In: the room in the buffer; out: the bytes written. A 2048-bit key gives 256. The buffer is
    // filled before anything can fail, so its contents mean something only when the result is
    // true.
    std::size_t size = static_cast<std::size_t>(EVP_PKEY_get_size(key));
    signature.assign(size, 0);
    // The context must be initialised for signing before padding and digest can be set. With the
    // digest set, OpenSSL refuses an input of another length and puts the DigestInfo header before
    // it: a 32-byte SHA-256 digest becomes 51 bytes, then padded to the key's size.
    if (!ctx || md == nullptr || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0 ||
        EVP_PKEY_sign(ctx.get(), signature.data(), &size, digest, static_cast<std::size_t>(length)) <= 0)
        return false;
    signature.resize(size);
    return true;
}

// The RSA private-key operation without padding over exactly the key's size.
bool rawPrivateOperation(EVP_PKEY *key, const unsigned char *bytes, int length, Bytes &result)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    std::size_t size = static_cast<std::size_t>(EVP_PKEY_get_size(key));
    result.assign(size, 0);
    // No digest is set, so the bytes enter the RSA operation as they stand. A 2048-bit key needs
    // exactly 256 of them; 255 or 257 make the signing call fail.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) <= 0 ||
        EVP_PKEY_sign(ctx.get(), result.data(), &size, bytes, static_cast<std::size_t>(length)) <= 0)
        return false;
    result.resize(size);
    return true;
}

// The newest signing certificate of the token that has a private key (of
// equal start times the first listed), with that key record.
PKCS11_CERT *newestSigningCert(PKCS11_TOKEN *token, PKCS11_CERT *certs, unsigned int ncerts, PKCS11_KEY *&keyRecord)
{
    PKCS11_CERT *chosen = nullptr;
    std::time_t best = 0;
    // Start times 100 with a key, 300 without, then 200 and 200 with keys: the first is chosen,
    // the second passed over for want of a key, the third replaces the first, and the fourth is
    // not later, so the third stays.
    for (unsigned int i = 0; i < ncerts; ++i) {
        if (!CheckisSign(certs[i].x509))
            continue;
        PKCS11_KEY *key = PKCS11_find_by_X509Cert(token, certs[i].x509, 1);
        const std::time_t t = getTimeFromASN1(X509_get0_notBefore(certs[i].x509));
        // The null test lets the first usable certificate in whatever its start time; comparing
        // with the initial 0 alone would shut out one dated 1970 or earlier. keyRecord is set
        // together with chosen and is left untouched when nothing fits.
        if (key != nullptr && (chosen == nullptr || t > best)) {
            chosen = &certs[i];
            keyRecord = key;
            best = t;
        }
    }
    return chosen;
}

// A null out means the caller does not want the text; otherwise the caller receives a new text of
// its own.
void handOut(char **out, const std::string &text)
{
    if (out != nullptr)
        *out = zela::newText(text);
}

// Runs one signature and hands its text out on success.
template <class Sign>
int signInto(char **out, Sign sign, const CertKeyPair *pair, const unsigned char *data, int length)
{
    // On failure *out is not written, so callers must go by the code before reading it.
    std::string text;
    const int code = sign(pair, data, length, text);
    if (code == 0)
        handOut(out, text);
    return code;
}

} // namespace

namespace zela {

// Opens the file-local mapping to other code, NID_undef for an unmapped length included.
int digestTypeOfLength(int length)
{
    return digestTypeOf(length);
}

// The type must be the NID of a digest OpenSSL knows, and length that digest's size; otherwise the
// result is false. It sets no engine code and does not start an operation, which stays with the
// caller.
bool rsaSignDigest(EVP_PKEY *key, int type, const unsigned char *digest, int length,
                   std::vector<unsigned char> &signature)
{
    return signDigestWithKey(key, type, digest, length, signature);
}

// The content is always attached here; a detached message comes only from interPKCS7Sign.
int signPkcs7(const CertKeyPair *pair, const unsigned char *data, int length, std::string &out)
{
    startOperation();
    if (const int code = checkSigning(pair, data, length, kNoCert); code != 0)
        return code;
    return signedData(pair->cert->x509, pair->key, data, length, false, "Crypto Lib Error (PKCS7_new)!!", out);
}

int signPkcs1(const CertKeyPair *pair, const unsigned char *data, int length, std::string &out)
{
    startOperation();
    if (const int code = checkSigning(pair, data, length, kPkcs1SignFailed); code != 0)
        return code;
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // EVP_SignFinal needs room for the key's largest signature and reports the real length in
    // size, so only that many bytes are encoded.
    Bytes signature(static_cast<std::size_t>(EVP_PKEY_get_size(pair->key)));
    unsigned int size = 0;
    // The data is hashed in software; the private key comes into play only in the final call.
    if (!ctx || !EVP_SignInit_ex(ctx.get(), EVP_sha256(), nullptr) ||
        !EVP_SignUpdate(ctx.get(), data, static_cast<std::size_t>(length)) ||
        !EVP_SignFinal(ctx.get(), signature.data(), &size, pair->key))
        return fail(kPkcs1SignFailed, "openssl EVP_SignFinal Error!!");
    out = base64Text(signature.data(), size);
    return 0;
}

// Signs through the pair's token key record with PKCS11_sign, while pair->key serves only to size
// the buffer. signDigestHashed takes the same digests through OpenSSL's EVP interface instead.
int signDigest(const CertKeyPair *pair, const unsigned char *digest, int length, std::string &out)
{
    startOperation();
    if (const int code = checkSigning(pair, digest, length, kPkcs1SignFailed); code != 0)
        return code;
    const int type = digestTypeOf(length);
    Bytes signature(static_cast<std::size_t>(EVP_PKEY_get_size(pair->key)));
    unsigned int size = static_cast<unsigned int>(signature.size());
    // An unmapped length stops before the token is asked, and shares kPkcs1SignFailed with a
    // refusal by the token. size goes in as the buffer's room and comes back as the signature's
    // length.
    if (type == NID_undef || PKCS11_sign(type, digest, static_cast<unsigned int>(length), signature.data(), &size,
                                         pair->tokenKey.get()) != 1)
        return fail(kPkcs1SignFailed, "PKCS1Sign openssl PKCS11_sign_hash Error!!");
    out = base64Text(signature.data(), size);
    return 0;
}

int signDigestHashed(const CertKeyPair *pair, const unsigned char *digest, int length, std::string &out)
{
    startOperation();
    if (const int code = checkSigning(pair, digest, length, kPkcs1SignFailed); code != 0)
        return code;
    const int type = digestTypeOf(length);
    // Unlike in signDigest, an unmapped length, say 28, is told apart from a failed signature by
    // kBadParameter.
    if (type == NID_undef)
        return fail(kBadParameter, "signdataSize error!!");
    Bytes signature;
    if (!signDigestWithKey(pair->key, type, digest, length, signature))
        return fail(kPkcs1SignFailed, "PKCS1Sign openssl RSA_sign Error!!");
    // The encoder's text is copied into out and then released with free(). The null test is needed
    // because a std::string must not be assigned from a null pointer.
    char *text = b64_encode(signature.data(), signature.size());
    out = text != nullptr ? text : "";
    std::free(text);
    return 0;
}

// Nothing is hashed or padded here, so the caller must supply the complete block, as long as the
// key's modulus.
int signRaw(const CertKeyPair *pair, const unsigned char *bytes, int length, std::string &out)
{
    startOperation();
    if (const int code = checkSigning(pair, bytes, length, kPkcs1SignFailed); code != 0)
        return code;
    Bytes result;
    if (!rawPrivateOperation(pair->key, bytes, length, result))
        return fail(kPkcs1SignFailed, "PKCS1Sign openssl RSA_private_encrypt Error!!");
    out = base64Text(result.data(), result.size());
    return 0;
}

} // namespace zela

extern "C" int interPKCS7Sign2(CertKeyPair *pair, const unsigned char *data, int length, char **out)
{
    return zela::engineEntry<int>([&]() -> int { return signInto(out, zela::signPkcs7, pair, data, length); });
}

// Takes no pair but picks the certificate itself from the selected token; the two leading integers
// are ignored. Its own checks replace checkSigning, because each failure here is reported as
// kPkcs7SignFailed rather than by separate slot and parameter codes.
extern "C" int interPKCS7Sign(int, int, const unsigned char *data, int detached, int length, char **out, char **certOut)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::startOperation();
        if (!zela::engine().loadcrypto)
            return zela::fail(zela::kPkcs7SignFailed, "No init crypto!!");
        if (data == nullptr)
            return zela::fail(zela::kPkcs7SignFailed, "no signdata!!");
        if (length <= 0)
            return zela::fail(zela::kPkcs7SignFailed, "no signdataSize!!");
        PKCS11_TOKEN *token = zela::selectedToken();
        if (token == nullptr)
            return zela::fail(zela::kPkcs7SignFailed, "no slot!!");
        PKCS11_CERT *certs = nullptr;
        unsigned int ncerts = 0;
        if (PKCS11_enumerate_certs(token, &certs, &ncerts) != 0) {
            ERR_clear_error();
            return zela::failWithQueued(zela::kPkcs7SignFailed);
        }
        PKCS11_KEY *keyRecord = nullptr;
        PKCS11_CERT *cert = newestSigningCert(token, certs, ncerts, keyRecord);
        if (cert == nullptr)
            return zela::fail(zela::kPkcs7SignFailed, "no cert!!");
        // The key object lives with the key list, which a share keeps.
        const std::shared_ptr<PKCS11_KEY> keyShare = pkcs11_share_key(keyRecord);
        // keyShare must stay in scope until signedData has returned, since the signature is made
        // with the key object it keeps alive. Without a share the key is not asked for.
        EVP_PKEY *key = keyShare ? PKCS11_get_private_key(keyRecord) : nullptr;
        if (key == nullptr)
            return zela::fail(zela::kPkcs7SignFailed, "no privateKey!!");
        std::string message;
        const int code = signedData(cert->x509, key, data, length, detached != 0, "openssl PKCS7_new Error!!", message);
        if (code != 0)
            return code;
        // Both texts are handed out only after signing has succeeded, and either pointer may be
        // null.
        handOut(out, message);
        handOut(certOut, zela::certBase64(cert->x509));
        return 0;
    });
}

extern "C" int pkcs1Sign(CertKeyPair *pair, const unsigned char *data, int length, char **out)
{
    return zela::engineEntry<int>([&]() -> int { return signInto(out, zela::signPkcs1, pair, data, length); });
}

// The caller has already hashed: digest must be 20, 32, 48 or 64 bytes long. Passing the data
// itself fails, or signs it as if it were a digest when its length happens to match.
extern "C" int pkcs1Signhash(CertKeyPair *pair, const unsigned char *digest, int length, char **out)
{
    return zela::engineEntry<int>([&]() -> int { return signInto(out, zela::signDigest, pair, digest, length); });
}

extern "C" int pkcs1SignHashed(CertKeyPair *pair, const unsigned char *digest, int length, char **out)
{
    return zela::engineEntry<int>([&]() -> int { return signInto(out, zela::signDigestHashed, pair, digest, length); });
}

extern "C" int pkcs1SignRaw(CertKeyPair *pair, const unsigned char *bytes, int length, char **out)
{
    return zela::engineEntry<int>([&]() -> int { return signInto(out, zela::signRaw, pair, bytes, length); });
}
