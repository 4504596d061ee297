/*
 * Carries out a session's signing, hashing and encryption, mostly through functions bound by name
 * from a shared library, and reduces each outcome to an error code and a text. A gated operation
 * passes admit() first, which empties the old result and error; then come the argument checks, the
 * library call, and on code 0 a separate getter that fetches the answer. The library keeps that
 * answer in its own state, so the getter must follow its call directly. Results live in members
 * shared by related operations, and a failed one returns its member empty.
 */
#include "LibObjectCAPI.h"

#include <dlfcn.h>

#include <cstring>

#include <openssl/evp.h>

#include "CertFilter.h"
#include "CommonUtility.h"
#include "ErrorMessages.h"
#include "HexKey.h"
#include "orvane/ProgramFolder.h"
#include "platform/Notifications.h"

namespace {

// The library registers OpenSSL error texts that must outlive a dlclose, so
// it stays mapped once loaded.
constexpr int kLoadFlags = RTLD_NOW | RTLD_NODELETE;

// Room for any digest the library signs (SHA-512 takes 64 bytes).
constexpr std::size_t kMaxDigestBytes = 200;

std::string textOf(const char* text)
{
    return text ? std::string(text) : std::string();
}

std::string agentLibraryPath()
{
    // An unknown folder must give an empty path, which loadLibrary() takes as no library; joining
    // it anyway would yield "/libZELACrypto.so" in the root directory.
    const std::string folder = orvane::programFolder();
    return folder.empty() ? std::string() : folder + "/" + LibObjectCAPI::kLibraryName;
}

LibraryHandle loadLibrary(const char* path)
{
    if (!path || *path == '\0')
        return LibraryHandle();
    LibraryHandle library(path, kLoadFlags);
    if (!library.valid())
        platform::postDebugMsg("CAPI", std::string("cannot load ") + path);
    return library;
}

std::string homeFolder()
{
    std::string home = CommonUtility::getUserHomePath();
    // keyFolder() appends its own "/", so trailing ones go: "/home/a//" becomes "/home/a". The
    // size test keeps a bare "/" intact.
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home;
}

const EVP_MD* hashAlgorithm(int flags)
{
    // Only the low three bits choose the digest, so flags 9 (9 & 7 = 1) means MD5. Values without
    // a digest give null, which Hash() answers with an empty text.
    switch (flags & 7) {
    case 1: return EVP_md5();
    case 2: return EVP_sha1();
    case 3: return EVP_sha256();
    default: return nullptr;
    }
}

} // namespace

// The temporary path string lives until the delegated constructor has returned, so its c_str()
// stays valid while the library loads.
LibObjectCAPI::LibObjectCAPI(int languageId) : LibObjectCAPI(languageId, agentLibraryPath().c_str()) {}

// Members are initialised in the order the class declares them, whatever the order here:
// libraryHandle must stay declared before pfx, which binds from it, and userHomePath before
// exportedPfxFilePath, which copies it.
LibObjectCAPI::LibObjectCAPI(int languageId, const char* path)
    : libraryHandle(loadLibrary(path)),
      pfx(PfxFunctions::bind(libraryHandle)),
      language(languageId),
      peer(PeerAuthentication::readPeerAuthText()),
      userHomePath(homeFolder()),
      exportedPfxFilePath(userHomePath)
{
}

LibObjectCAPI::~LibObjectCAPI() = default;

// ---- Error state, fixed values and the challenge -----------------------------------

int LibObjectCAPI::setError(int code, std::string message)
{
    // Code and message are replaced together, so a message given for an earlier error cannot stay
    // beside a new code.
    errorCode = code;
    errorMsg = std::move(message);
    return errorCode;
}

void LibObjectCAPI::resetError()
{
    setError(0);
}

std::string LibObjectCAPI::GetErrorMsg()
{
    // The text is looked up at the first request and then kept until the next setError().
    if (errorMsg.empty())
        errorMsg = textOf(getErrorMessage(language, errorCode));
    return errorMsg;
}

bool LibObjectCAPI::admit(std::string* result)
{
    // Cleared before the gate is checked, so that a refused operation returns an empty text and
    // not the result of an earlier one.
    if (result)
        result->clear();
    resetError();
    if (!gateApplies || peer.passed())
        return true;
    setError(peer.GetAuthenState());
    return false;
}

bool LibObjectCAPI::refuseNulInPath(const std::string& folder, const std::string& name)
{
    // A C path ends at its first NUL, so the whole strings are searched, not their c_str(). True
    // means refused with the code set; false leaves the error state as it was.
    if (folder.find('\0') == std::string::npos && name.find('\0') == std::string::npos)
        return false;
    setError(codes::kWrongParameters);
    return true;
}

template <typename Function, typename... Args>
int LibObjectCAPI::callLibrary(Function* function, Args... args)
{
    // A function the library lacks is never called; its absence becomes the code. The message is
    // emptied as well, so GetErrorMsg() falls back to the code's text.
    setError(function ? function(args...) : codes::kLibraryMissing);
    return errorCode;
}

// The library's triple DES and certificate encryption refuse to run until its
// OpenSSL tables are loaded, which otherwise happens only when a token module
// is initialised or a PFX is opened. The initialiser loads the tables before
// it looks at its path; without a path it stops there and leaves any token
// module of the process alone. Only the engine's own error pair is touched,
// and the operation that follows clears it again.
void LibObjectCAPI::loadLibraryTables() const
{
    if (pfx.interinitialize)
        pfx.interinitialize(nullptr);
}

std::string LibObjectCAPI::libraryText(const char* (*getter)()) const
{
    return getter ? textOf(getter()) : std::string();
}

int LibObjectCAPI::SetEncoding(int value)
{
    // Any value but 1 or 2 is stored as 0 and still answered with 0; the error state is not
    // touched.
    encoding = (value == 1 || value == 2) ? value : 0;
    return 0;
}

int LibObjectCAPI::PresetPasswdLengthRange(int min, int max)
{
    resetError();
    // Both limits are checked before either is stored, so a refused pair such as (8, 4) keeps the
    // former range. Equal limits, such as (6, 6), are accepted.
    if (min < 1 || max < min) {
        setError(codes::kWrongParameters);
        return errorCode;
    }
    minPasswdLength = min;
    maxPasswdLength = max;
    return 0;
}

int LibObjectCAPI::CreatePKCS10Pair(const char*, int, int)
{
    setError(codes::kNotSupported);
    return errorCode;
}

std::string LibObjectCAPI::GetServerAuth()
{
    // This and VerifyServerResponse() bypass admit(): they are the steps by which the page passes
    // the challenge, and a gate here could never be opened.
    resetError();
    return peer.GetServerAuth();
}

int LibObjectCAPI::VerifyServerResponse(const char* response)
{
    resetError();
    setError(peer.VerifyServerResponse(textOf(response)));
    return errorCode;
}

// ---- Signing --------------------------------------------------------------------------

template <typename Sign>
std::string LibObjectCAPI::signWith(std::string& result, const unsigned char* data, int length, Sign sign,
                                    const char* (*getter)())
{
    // The gate comes first, so its code wins when the arguments are wrong too.
    if (!admit(&result))
        return result;
    if (!data || length <= 0) {
        setError(codes::kWrongParameters);
        return result;
    }
    // The callable sets the error code itself through callLibrary(). The getter is skipped on
    // failure, as the library may still hold the text of an earlier signature.
    if (sign() == 0)
        result = libraryText(getter);
    return result;
}

std::string LibObjectCAPI::SignPkcs1(const unsigned char* data, int length, int flags)
{
    return signWith(
        signData, data, length, [&] { return callLibrary(pfx.PFX_PKCS1Sign, data, length, flags); },
        pfx.PFX_getPKCS1Data);
}

std::string LibObjectCAPI::SignPkcs1Hashed(const unsigned char* digest, int length, int)
{
    // The input is already a digest and is signed as given. All three signing methods write
    // signData, so each replaces the other's result.
    return signWith(
        signData, digest, length, [&] { return callLibrary(pfx.PFX_PKCS1SignFromHash, digest, length); },
        pfx.PFX_getPKCS1Data);
}

std::string LibObjectCAPI::SignPkcs7(const unsigned char* data, int length, int flags)
{
    return signWith(
        signData, data, length, [&] { return callLibrary(pfx.PFX_PKCS7Sign, data, length, flags); },
        pfx.PFX_getPKCS7Data);
}

std::string LibObjectCAPI::IFXSign(const char* xml, const char* signatureId, const char* idList, int)
{
    if (!admit(&ifxSignData))
        return ifxSignData;
    // Both phases are called directly, without callLibrary()'s null check, so every function is
    // checked before the first phase starts.
    if (!pfx.IFXSign1 || !pfx.retIFXSign1XML || !pfx.retSignatureInfoHash || !pfx.PFX_PKCS1SignFromHash ||
        !pfx.IFXSign2 || !pfx.retIFXSign2XML) {
        setError(codes::kLibraryMissing);
        return ifxSignData;
    }
    // The library's message outlives the call that wrote it, and may be an
    // earlier operation's: only a message this phase left is its own.
    const std::string earlierMessage = libraryText(pfx.ZELA_GetErrorMsg);
    // The library takes the Id list before the signature's Id.
    const int phaseOne = pfx.IFXSign1(textOf(xml).c_str(), textOf(idList).c_str(), textOf(signatureId).c_str());
    const std::string message = libraryText(pfx.ZELA_GetErrorMsg);
    // If the two texts are equal the message counts as old, and GetErrorMsg() gives the code's own
    // text instead.
    setError(phaseOne, message != earlierMessage ? message : std::string());
    if (errorCode != 0)
        return ifxSignData;
    const std::string signedOnce = libraryText(pfx.retIFXSign1XML);
    CommonUtility::Bytes digest =
        CommonUtility::b64Decode(libraryText(pfx.retSignatureInfoHash)).value_or(CommonUtility::Bytes());
    // A text that gives no digest, or more than any digest, signs nothing.
    if (digest.size() > kMaxDigestBytes)
        digest.clear();
    // An empty digest is still passed on with length 0; the library's answer then decides the
    // error code.
    if (callLibrary(pfx.PFX_PKCS1SignFromHash, digest.data(), static_cast<int>(digest.size())) != 0)
        return ifxSignData;
    // These texts describe the signature just made and the PFX the library has loaded; they are
    // copied before the second phase runs.
    const std::string signature = libraryText(pfx.PFX_getPKCS1Data);
    const std::string issuer = libraryText(pfx.PFX_getX509Issuer);
    const std::string serial = libraryText(pfx.PFX_getX509Serial);
    const std::string subject = libraryText(pfx.PFX_getX509Subject);
    const std::string certificate = libraryText(pfx.PFX_getX509Base64Cert);
    setError(pfx.IFXSign2(signedOnce.c_str(), signature.c_str(), issuer.c_str(), serial.c_str(), subject.c_str(),
                          certificate.c_str()));
    if (errorCode == 0)
        ifxSignData = libraryText(pfx.retIFXSign2XML);
    return ifxSignData;
}

// ---- Hashing ----------------------------------------------------------------------------

std::string LibObjectCAPI::Hash(const char* text, int flags)
{
    // Null counts as length 0, which the other overload refuses just like an empty text.
    const std::size_t length = text ? std::strlen(text) : 0;
    return Hash(reinterpret_cast<const unsigned char*>(text), static_cast<int>(length), flags);
}

std::string LibObjectCAPI::Hash(const unsigned char* data, int length, int flags)
{
    if (!admit(&hashedData))
        return hashedData;
    if (!data || length <= 0) {
        setError(codes::kWrongParameters);
        return hashedData;
    }
    if ((flags & 7) == 4) {
        setError(codes::kNotSupported);
        return hashedData;
    }
    const EVP_MD* algorithm = hashAlgorithm(flags);
    if (!algorithm)
        return hashedData;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // EVP_Digest() answers 1 on success and sets the real length: SHA-256 gives 32 bytes, hence 44
    // Base64 characters.
    if (EVP_Digest(data, static_cast<std::size_t>(length), digest, &digestLength, algorithm, nullptr) == 1)
        hashedData = CommonUtility::b64Encode(digest, static_cast<int>(digestLength));
    return hashedData;
}

// ---- Triple DES and encryption for a certificate ---------------------------------------

template <typename Call>
std::string LibObjectCAPI::symOperation(std::string& result, const char* (*getter)(), const char* hexKey,
                                        const char* hexIV, bool inputPresent, Call call)
{
    if (!admit(&result))
        return result;
    // The library reads exactly 24 key bytes and 8 IV bytes.
    HexKey key;
    HexKey iv;
    // A null hexIV means the operation has no IV and skips that check; any other text must decode.
    // The key takes 48 hexadecimal digits, the IV 16.
    if (!inputPresent || !key.decode(hexKey, HexKey::kKeyBytes) || (hexIV && !iv.decode(hexIV, HexKey::kIvBytes))) {
        setError(codes::kWrongParameters);
        return result;
    }
    loadLibraryTables();
    // Key and IV are locals of this call, so the callable must not keep their pointers.
    if (call(key.data(), iv.data()) == 0)
        result = libraryText(getter);
    return result;
}

std::string LibObjectCAPI::SymEncrypt(const unsigned char* data, int length, const char* hexKey)
{
    return symOperation(symEncryptedData, pfx.ZELA_GetSymEncryptedData, hexKey, nullptr, data && length > 0,
                        [&](const unsigned char* key, const unsigned char*) {
                            return callLibrary(pfx.ZELA_SymEncrypt, key, data, length);
                        });
}

std::string LibObjectCAPI::SymEncrypt2(const char* hexKey, const unsigned char* data, int length, const char* hexIV)
{
    // A null IV is turned into an empty text so that decode() judges it; passed on as null, it
    // would skip the IV check.
    return symOperation(symEncryptedData, pfx.ZELA_GetSymEncryptedData, hexKey, hexIV ? hexIV : "", data && length > 0,
                        [&](const unsigned char* key, const unsigned char* iv) {
                            // The IV stands before the length here. Key, data and IV are all byte
                            // pointers, so the compiler would not notice a swap.
                            return callLibrary(pfx.SymEncrypt2, key, data, iv, length);
                        });
}

std::string LibObjectCAPI::SymDecrypt(const char* base64Data, const char* hexKey)
{
    // The Base64 text goes to the library undecoded and without a length, so it must be
    // zero-terminated.
    return symOperation(symDecryptedData, pfx.ZELA_GetSymDecryptedData, hexKey, nullptr, base64Data && *base64Data,
                        [&](const unsigned char* key, const unsigned char*) {
                            return callLibrary(pfx.ZELA_SymDecrypt, key, base64Data);
                        });
}

std::string LibObjectCAPI::SymDecrypt2(const char* hexKey, const char* base64Data, const char* hexIV)
{
    return symOperation(symDecryptedData, pfx.ZELA_GetSymDecryptedData, hexKey, hexIV ? hexIV : "",
                        base64Data && *base64Data, [&](const unsigned char* key, const unsigned char* iv) {
                            return callLibrary(pfx.SymDecrypt2, key, base64Data, iv);
                        });
}

std::string LibObjectCAPI::CertEncryptPkcs7(const unsigned char* data, int length, const char* base64Cert)
{
    // With no hexadecimal key to decode, this repeats the steps of symOperation() itself; the
    // result shares symEncryptedData with the SymEncrypt methods.
    if (!admit(&symEncryptedData))
        return symEncryptedData;
    if (!data || length <= 0 || !base64Cert || !*base64Cert) {
        setError(codes::kWrongParameters);
        return symEncryptedData;
    }
    loadLibraryTables();
    if (callLibrary(pfx.ZELA_CertEncrypt, base64Cert, data, length) == 0)
        symEncryptedData = libraryText(pfx.ZELA_GetCertEncryptedData);
    return symEncryptedData;
}

// ---- The loaded certificate --------------------------------------------------------------

std::string LibObjectCAPI::GetCertB64() const
{
    // This getter and those below are not gated and leave the error state alone. They read the PFX
    // loaded for the whole process, which another session may have replaced, whereas the template
    // overloads read this session's loadedCert.
    return libraryText(pfx.PFX_getX509Base64Cert);
}
std::string LibObjectCAPI::GetCertSubject() const
{
    return libraryText(pfx.PFX_getX509Subject);
}
std::string LibObjectCAPI::GetCertIssuer() const
{
    return libraryText(pfx.PFX_getX509Issuer);
}
std::string LibObjectCAPI::GetCertSerial() const
{
    return libraryText(pfx.PFX_getX509Serial);
}
std::string LibObjectCAPI::GetCertSubjectCN() const
{
    return libraryText(pfx.PFX_getX509CommonName);
}
std::string LibObjectCAPI::GetCertNotBefore() const
{
    return libraryText(pfx.PFX_getX509Notbefore);
}
std::string LibObjectCAPI::GetCertNotAfter() const
{
    return libraryText(pfx.PFX_getX509Notafter);
}

std::string LibObjectCAPI::dateOf(const ASN1_TIME* time, const std::string& dateTemplate)
{
    resetError();
    if (!loadedCert) {
        setError(codes::kNoSignerChosen);
        return std::string();
    }
    // A time that cannot be converted gives an empty text with code 0, unlike a missing
    // certificate.
    const std::optional<std::time_t> moment = certfilter::ASN1_getTime(time);
    return moment ? certfilter::fillDateTemplate(dateTemplate, *moment) : std::string();
}

std::string LibObjectCAPI::GetCertNotBefore(const std::string& dateTemplate)
{
    // OpenSSL would dereference a null certificate, so null is passed on and dateOf() reports the
    // error. The time belongs to the certificate and must not be freed.
    return dateOf(loadedCert ? X509_get0_notBefore(loadedCert.get()) : nullptr, dateTemplate);
}

std::string LibObjectCAPI::GetCertNotAfter(const std::string& dateTemplate)
{
    return dateOf(loadedCert ? X509_get0_notAfter(loadedCert.get()) : nullptr, dateTemplate);
}
