// Exported signing with the selected certificate and key.
#include "api/api_frame.h"
#include "api/zela_api.h"
#include "engine/engine_state.h"
#include "engine/pkcs12_sign.h"
#include "engine/sign.h"
#include "export_guard.h"

#include <optional>

namespace {

using Signature = int (*)(const CertKeyPair *, const unsigned char *, int, std::string &);

// The frame around one signature with the selected pair; the text replaces
// the result only on success.
int signSelected(Signature sign, const unsigned char *data, int length, std::optional<std::string> &result)
{
    zela::api::beginCall();
    std::string text;
    // The pair is passed as a plain pointer that the engine keeps owning. It is null while no
    // selection object exists, and the signing function's code then decides the outcome.
    const int code = sign(zela::engine().v_setectCert.get(), data, length, text);
    if (code == 0)
        result = std::move(text);
    return zela::api::endCall(code);
}

using Pkcs12Signature = int (*)(const unsigned char *, int, std::string &);

// The same frame with the opened PKCS#12 file's key (token type 1).
int signWithFile(Pkcs12Signature sign, const unsigned char *data, int length, std::optional<std::string> &result)
{
    zela::api::beginCall();
    std::string text;
    // No certificate pair is passed here, because the key comes from the opened file;
    // ZELA_SelectCert selects no pair in that mode either.
    const int code = sign(data, length, text);
    if (code == 0)
        result = std::move(text);
    return zela::api::endCall(code);
}

// Fixes the additional flag of pkcs12SignPkcs7 so that the call fits the Pkcs12Signature pointer
// type that signWithFile takes.
int filePkcs7(const unsigned char *data, int length, std::string &out)
{
    return zela::pkcs12SignPkcs7(data, length, false, out);
}

// Gives an empty text where the PKCS#7 and triple-DES getters give null, so callers can read the
// result as a string before the first signature.
const char *textOrEmpty(const std::optional<std::string> &result)
{
    return result ? result->c_str() : "";
}

} // namespace

extern "C" int ZELA_SignPKCS7(const unsigned char *data, int length)
{
    return zela::engineEntry<int>([&]() -> int {
        // The source of the key is chosen anew on each call. Both branches write the same field,
        // so ZELA_GetPKCS7Data works the same for a token and for a file.
        if (zela::pkcs12StandsIn())
            return signWithFile(filePkcs7, data, length, zela::engine().PKCS7SignedData);
        return signSelected(zela::signPkcs7, data, length, zela::engine().PKCS7SignedData);
    });
}

// Shares its result field with ZELA_SignHashPKCS1, ZELA_SignPkcs1Hashed and ZELA_SignRawData:
// ZELA_GetPKCS1Data returns the last successful one of the four, so read it before signing again.
extern "C" int ZELA_SignPKCS1(const unsigned char *data, int length)
{
    return zela::engineEntry<int>([&]() -> int {
        if (zela::pkcs12StandsIn())
            return signWithFile(zela::pkcs12SignPkcs1, data, length, zela::engine().PKCS1SignedData);
        return signSelected(zela::signPkcs1, data, length, zela::engine().PKCS1SignedData);
    });
}

// Takes a finished digest where ZELA_SignPKCS1 takes the data, and hands it on under the same
// choice between file and token.
extern "C" int ZELA_SignHashPKCS1(const unsigned char *digest, int length)
{
    return zela::engineEntry<int>([&]() -> int {
        if (zela::pkcs12StandsIn())
            return signWithFile(zela::pkcs12SignDigest, digest, length, zela::engine().PKCS1SignedData);
        return signSelected(zela::signDigest, digest, length, zela::engine().PKCS1SignedData);
    });
}

// Has no branch for the PKCS#12 file: the selected pair is used whatever the token type.
extern "C" int ZELA_SignPkcs1Hashed(const unsigned char *digest, int length)
{
    return zela::engineEntry<int>(
        [&]() -> int { return signSelected(zela::signDigestHashed, digest, length, zela::engine().PKCS1SignedData); });
}

// Like ZELA_SignPkcs1Hashed, works from the selected pair alone.
extern "C" int ZELA_SignRawData(const unsigned char *bytes, int length)
{
    return zela::engineEntry<int>(
        [&]() -> int { return signSelected(zela::signRaw, bytes, length, zela::engine().PKCS1SignedData); });
}

extern "C" int ZELA_SignPKCS7ByFile(void)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::api::setCode(0);
        return 0;
    });
}

extern "C" const char *ZELA_GetPKCS7Data(void)
{
    return zela::engineEntry<const char *>(
        [&]() -> const char * { return textOrEmpty(zela::engine().PKCS7SignedData); });
}

// The pointer is into the engine's string and holds until the next successful PKCS#1 signature
// replaces it.
extern "C" const char *ZELA_GetPKCS1Data(void)
{
    return zela::engineEntry<const char *>(
        [&]() -> const char * { return textOrEmpty(zela::engine().PKCS1SignedData); });
}

extern "C" const char *ZELA_GetPKCS1HashedData(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return ""; });
}
