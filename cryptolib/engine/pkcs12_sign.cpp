// Signing and the session key with the opened PKCS#12 file's key: the
// private-key operations run in software, in this process.
#include "engine/pkcs12_sign.h"

#include "engine/cert_text.h"
#include "zela_codes.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/msg_util.h"
#include "engine/sign.h"
#include "engine/signed_data.h"
#include "engine/tdes.h"
#include "orvane/CEntry.h"

#include <openssl/evp.h>

#include <cstddef>

namespace {

// Serves both as the length that selects SHA-1 in pkcs12SignDigest and as the fixed input length
// of PKCS12_sign_sha1hashed.
constexpr int kSha1Length = 20;

// The checks of a signature over data: 0 or the failure's code.
int checkData(const unsigned char *data, int length)
{
    if (data == nullptr)
        return zela::fail(zela::kBadParameter, "no signdata!!");
    if (length <= 0)
        return zela::fail(zela::kBadParameter, "no signdataSize!!");
    return 0;
}

// The PKCS#1 checks: library loaded, data, key.
int checkPkcs1(const unsigned char *data, int length)
{
    // The order fixes which code wins when several things are missing: the library first, then the
    // data, then the key.
    if (!zela::engine().loadcrypto)
        return zela::fail(zela::kNoSlot, "No init crypto!!");
    if (const int code = checkData(data, length); code != 0)
        return code;
    if (!zela::engine().p12pkey)
        return zela::fail(zela::kPkcs12NoKey, "no pkcs12Cert_NoKey!!");
    return 0;
}

// The exported functions call this only after code 0, so a failed operation leaves the caller's
// pointer as it was. A null out means the caller does not want that text.
void handOut(char **out, const std::string &text)
{
    if (out != nullptr)
        *out = zela::newText(text);
}

// Runs an exported engine operation in the entry guard; a failure of the
// entry itself (no memory) answers code with the message.
template <class Body>
int guarded(int code, const char *message, Body &&body)
{
    // The kind of failure is ignored: whatever stopped the body, the caller gets the same code and
    // message, and the error pair is set to match.
    return orvane::guardedEntry(std::forward<Body>(body),
                                [code, message](orvane::EntryFailure) { return zela::fail(code, message); });
}

} // namespace

namespace zela {

// Looks at the token type alone and not at whether a certificate or key is open, so the operations
// below test p12cert and p12pkey themselves.
bool pkcs12StandsIn()
{
    return engine().v_TokenType == kTokenTypePkcs12;
}

int pkcs12SignPkcs7(const unsigned char *data, int length, bool detached, std::string &out, std::string *certOut)
{
    startOperation();
    if (const int code = checkData(data, length); code != 0)
        return code;
    EngineState &state = engine();
    if (!state.p12cert)
        return fail(kPkcs12NoCert, "no pkcs12Cert_NoCert!!");
    if (!state.p12pkey)
        return fail(kPkcs12NoKey, "no pkcs12Cert_NoKey!!");
    // Both failure branches return kPkcs7SignFailed; only the message separates a structure that
    // could not be created from a later step that failed.
    switch (makeSignedData(state.p12cert.get(), state.p12pkey.get(), EVP_sha256(), data, length, detached, out)) {
    case SignedDataStep::kDone: break;
    case SignedDataStep::kNew: return fail(kPkcs7SignFailed, "Crypto Lib Error(PKCS7_new)!!");
    default: return fail(kPkcs7SignFailed, "Crypto Lib Error(PKCS7_dataFinal)!!");
    }
    // Filled only after signing has succeeded, so certOut is untouched on every failure above.
    if (certOut != nullptr)
        *certOut = certBase64(state.p12cert.get());
    return 0;
}

// Takes the data itself and hashes it with SHA-256 before signing; a caller that already holds a
// digest uses pkcs12SignDigest, since passing it here would hash it a second time.
int pkcs12SignPkcs1(const unsigned char *data, int length, std::string &out)
{
    startOperation();
    if (const int code = checkPkcs1(data, length); code != 0)
        return code;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    Bytes signature;
    // EVP_Digest returns 1 on success. The || stops there on failure, so a digest that was never
    // written is not signed.
    if (EVP_Digest(data, static_cast<std::size_t>(length), digest, &digestLength, EVP_sha256(), nullptr) != 1 ||
        !rsaSignDigest(engine().p12pkey.get(), NID_sha256, digest, static_cast<int>(digestLength), signature))
        return fail(kPkcs1SignFailed, "openssl PKCS7_dataFinal Error!!");
    out = base64Text(signature.data(), signature.size());
    return 0;
}

int pkcs12SignDigest(const unsigned char *digest, int length, std::string &out)
{
    startOperation();
    if (const int code = checkPkcs1(digest, length); code != 0)
        return code;
    // The length alone picks the algorithm named in the signature: 20 bytes means SHA-1, and any
    // other length, such as the 32 bytes of a SHA-256 digest, means SHA-256.
    const int type = length == kSha1Length ? NID_sha1 : NID_sha256;
    Bytes signature;
    if (!rsaSignDigest(engine().p12pkey.get(), type, digest, length, signature))
        return fail(kPkcs1SignFailed, "PKCS1Sign openssl RSA_sign Error!!");
    out = base64Text(signature.data(), signature.size());
    return 0;
}

int pkcs12Cert(std::string &out)
{
    startOperation();
    if (!engine().p12cert)
        return fail(kPkcs12NoCert, "No PKCS12 Cert!");
    out = certBase64(engine().p12cert.get());
    return 0;
}

} // namespace zela

extern "C" int getpkcs12Cert(char **out)
{
    return guarded(zela::kPkcs12NoCert, "No PKCS12 Cert!", [&] {
        std::string text;
        const int code = zela::pkcs12Cert(text);
        if (code == 0)
            handOut(out, text);
        return code;
    });
}

// The exported order is detached then length, while pkcs12SignPkcs7 takes length then detached.
// Both are integers here, so a swap would compile unnoticed.
extern "C" int pkcs12PKCS7Sign(const unsigned char *data, int detached, int length, char **out, char **certOut)
{
    return guarded(zela::kPkcs7SignFailed, "Crypto Lib Error(PKCS7_new)!!", [&] {
        std::string message;
        std::string cert;
        // Any nonzero detached counts as true. Both texts are built in local strings first and
        // handed out together once the code is 0.
        const int code = zela::pkcs12SignPkcs7(data, length, detached != 0, message, &cert);
        if (code == 0) {
            handOut(out, message);
            handOut(certOut, cert);
        }
        return code;
    });
}

extern "C" int pkcs12pkcs1Sign(const unsigned char *data, int length, char **out)
{
    return guarded(zela::kPkcs1SignFailed, "openssl PKCS7_dataFinal Error!!", [&] {
        std::string text;
        const int code = zela::pkcs12SignPkcs1(data, length, text);
        if (code == 0)
            handOut(out, text);
        return code;
    });
}

extern "C" int pkcs12pkcs1Signhash(const unsigned char *digest, int length, char **out)
{
    return guarded(zela::kPkcs1SignFailed, "PKCS1Sign openssl RSA_sign Error!!", [&] {
        std::string text;
        const int code = zela::pkcs12SignDigest(digest, length, text);
        if (code == 0)
            handOut(out, text);
        return code;
    });
}

// Checks run from the input to the key: the text must split into a wrapped key and a serial, a
// certificate must be open, its serial must match, and a key must be present. Each step has its
// own code, so the caller can tell them apart.
extern "C" int pkcs12Decrypt3DesKey(const char *text)
{
    return guarded(zela::kPkcs12UnwrapFailed, "", [&] {
        zela::startOperation();
        zela::Bytes wrapped;
        zela::Bytes serial;
        if (!zela::splitWrappedKey(text, wrapped, serial))
            return zela::fail(zela::kPkcs12NoWrappedKey, "");
        zela::EngineState &state = zela::engine();
        if (!state.p12cert)
            return zela::fail(zela::kPkcs12NoCert, "");
        // The serial is compared whole: length and bytes.
        if (zela::serialDer(X509_get0_serialNumber(state.p12cert.get())) != serial)
            return zela::fail(zela::kPkcs12SerialMismatch, "");
        if (!state.p12pkey)
            return zela::fail(zela::kPkcs12NoKey, "");
        // The serial has matched by now, so the key was wrapped for the opened certificate and its
        // private key is the one to try.
        return zela::unwrapSessionKey(state.p12pkey.get(), wrapped, zela::kPkcs12UnwrapFailed, "");
    });
}

// Unlike its neighbours it returns 1 for success and 0 for failure, uses the key passed in rather
// than the engine's, and does not set the error pair itself. The digest must be 20 readable bytes.
extern "C" int PKCS12_sign_sha1hashed(const unsigned char *digest, unsigned char *signature,
                                      unsigned int *signatureLength, EVP_PKEY *key)
{
    return orvane::guardedEntry(
        [&] {
            // The signature is made in a local buffer, so on failure neither the caller's buffer
            // nor the length is written.
            zela::Bytes made;
            if (key == nullptr || digest == nullptr || signature == nullptr || signatureLength == nullptr ||
                !zela::rsaSignDigest(key, NID_sha1, digest, kSha1Length, made))
                return 0;
            // signatureLength is output only, so the buffer must already have room for a whole
            // signature, which for RSA is the modulus size: 256 bytes with a 2048-bit key.
            std::copy(made.begin(), made.end(), signature);
            *signatureLength = static_cast<unsigned int>(made.size());
            return 1;
        },
        [](orvane::EntryFailure) { return 0; });
}
