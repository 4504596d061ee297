/*
 * Signs with a token's private key by calling the function list of a PKCS#11 module. The
 * constructor loads and initialises the module, opens a session, logs in and looks up the key, in
 * that order, as each step needs the one before. Two flags remember whether the initialisation and
 * the login were made here, and release() reads them to decide what to undo. Each signature then
 * reuses the one session and key handle.
 */
#include "RawTokenSigner.h"

#include <dlfcn.h>

#include <openssl/evp.h>

#include <cstdio>
#include <stdexcept>

namespace orvane::bench {
namespace {

// DER of DigestInfo { sha256, NULL } up to the 32 digest bytes (RFC 8017,
// section 9.2).
const unsigned char kSha256DigestInfoPrefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// Every code but CKR_OK throws, so callers that accept another one, such as
// CKR_USER_ALREADY_LOGGED_IN, must test for it first.
void check(CK_RV rv, const char* call)
{
    if (rv == CKR_OK)
        return;
    char code[32];
    std::snprintf(code, sizeof code, "0x%lX", static_cast<unsigned long>(rv));
    throw std::runtime_error(std::string(call) + " failed: " + code);
}

} // namespace

void RawTokenSigner::LibraryClose::operator()(void* library) const
{
    ::dlclose(library);
}

RawTokenSigner::RawTokenSigner(const std::string& modulePath, CK_SLOT_ID slot, const std::string& pin,
                               const Bytes& keyId)
    : library_(::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL))
{
    if (!library_)
        throw std::runtime_error("cannot load " + modulePath + ": " + ::dlerror());
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(library_.get(), "C_GetFunctionList"));
    if (getFunctionList == nullptr)
        throw std::runtime_error(modulePath + " has no C_GetFunctionList");
    check(getFunctionList(&functions_), "C_GetFunctionList");

    // Initialise the module unless the token library already has.
    const CK_RV initialised = functions_->C_Initialize(nullptr);
    if (initialised != CKR_CRYPTOKI_ALREADY_INITIALIZED)
        check(initialised, "C_Initialize");
    initialisedHere_ = initialised == CKR_OK;
    try {
        check(functions_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session_), "C_OpenSession");
        login(pin);
        key_ = findPrivateKey(keyId);
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the steps done so
        // far are undone here. The library_ member is already built and unloads the module by
        // itself.
        release();
        throw;
    }
}

RawTokenSigner::~RawTokenSigner()
{
    // This runs before library_ is destroyed, so the module is still loaded while its functions
    // are called.
    release();
}

// Goes backwards through the setup: the logout needs the open session, and both need the
// initialised module. Clearing functions_ at the end turns a second call into a no-op.
void RawTokenSigner::release()
{
    if (functions_ == nullptr)
        return;
    if (loggedInHere_)
        functions_->C_Logout(session_);
    if (session_ != CK_INVALID_HANDLE)
        functions_->C_CloseSession(session_);
    if (initialisedHere_)
        functions_->C_Finalize(nullptr);
    functions_ = nullptr;
}

void RawTokenSigner::login(const std::string& pin)
{
    // C_Login takes a non-const pointer, so it gets a copy of the PIN.
    std::string copy = pin;
    const CK_RV rv = functions_->C_Login(session_, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(copy.data()), copy.size());
    // Login state belongs to the application: the token library's login
    // counts for this session too.
    if (rv != CKR_USER_ALREADY_LOGGED_IN)
        check(rv, "C_Login");
    loggedInHere_ = rv == CKR_OK;
}

CK_OBJECT_HANDLE RawTokenSigner::findPrivateKey(const Bytes& keyId)
{
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    Bytes id = keyId;
    CK_ATTRIBUTE wanted[] = {{CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_ID, id.data(), id.size()}};
    check(functions_->C_FindObjectsInit(session_, wanted, 2), "C_FindObjectsInit");
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    CK_ULONG found = 0;
    // One handle is asked for, so if several keys share the identifier, the first one returned is
    // used. The search is ended before rv is checked, as a throw would otherwise leave it active
    // in the session.
    const CK_RV rv = functions_->C_FindObjects(session_, &key, 1, &found);
    functions_->C_FindObjectsFinal(session_);
    check(rv, "C_FindObjects");
    if (found == 0)
        throw std::runtime_error("no private key with that CKA_ID on the token");
    return key;
}

Bytes RawTokenSigner::sign(CK_MECHANISM_TYPE mechanism, const unsigned char* data, std::size_t length)
{
    CK_MECHANISM how = {mechanism, nullptr, 0};
    // A finished C_Sign ends the signing operation, so each signature needs its own C_SignInit.
    check(functions_->C_SignInit(session_, &how, key_), "C_SignInit");
    // Room for an RSA key of up to 8192 bits. C_Sign reads size as the room and writes back the
    // real length, 256 for RSA 2048.
    Bytes signature(1024);
    CK_ULONG size = signature.size();
    check(functions_->C_Sign(session_, const_cast<unsigned char*>(data), length, signature.data(), &size), "C_Sign");
    signature.resize(size);
    return signature;
}

Bytes RawTokenSigner::signSha256DigestInfo(const unsigned char* data, std::size_t length)
{
    // The 19 prefix bytes and the 32 digest bytes make 51, with the digest written at offset 19.
    // CKM_RSA_PKCS only pads and signs what it gets, so the hash and its wrapping must be done
    // here.
    Bytes digestInfo(kSha256DigestInfoPrefix, kSha256DigestInfoPrefix + sizeof kSha256DigestInfoPrefix);
    digestInfo.resize(digestInfo.size() + 32);
    unsigned int digestLength = 0;
    if (EVP_Digest(data, length, digestInfo.data() + sizeof kSha256DigestInfoPrefix, &digestLength, EVP_sha256(),
                   nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return sign(CKM_RSA_PKCS, digestInfo.data(), digestInfo.size());
}

} // namespace orvane::bench
