#pragma once
// Signing with a token's private key straight through a PKCS#11 module's
// function list: one session, logged in as the user, and C_SignInit plus
// C_Sign per signature. It is the floor the token library is measured
// against.
//
// The module may already be initialised and logged in by the token library
// in the same process (SoftHSM2 keeps one state per process); the signer
// then shares that state and leaves it as it found it.
#include <p11-kit/pkcs11.h>

#include <memory>
#include <string>
#include <vector>

namespace orvane::bench {

using Bytes = std::vector<unsigned char>;

class RawTokenSigner {
public:
    // The private key with that CKA_ID on the token in the slot.
    RawTokenSigner(const std::string& modulePath, CK_SLOT_ID slot, const std::string& pin, const Bytes& keyId);
    ~RawTokenSigner();
    RawTokenSigner(const RawTokenSigner&) = delete;
    RawTokenSigner& operator=(const RawTokenSigner&) = delete;

    Bytes sign(CK_MECHANISM_TYPE mechanism, const unsigned char* data, std::size_t length);

    // What the token library does for a SHA-256 PKCS#1 v1.5 signature: the
    // digest in OpenSSL, then CKM_RSA_PKCS over its DigestInfo.
    Bytes signSha256DigestInfo(const unsigned char* data, std::size_t length);

private:
    struct LibraryClose {
        void operator()(void* library) const;
    };

    void login(const std::string& pin);
    // Logs out, closes and finalises what this signer opened.
    void release();
    CK_OBJECT_HANDLE findPrivateKey(const Bytes& keyId);

    std::unique_ptr<void, LibraryClose> library_;
    CK_FUNCTION_LIST* functions_ = nullptr;
    bool initialisedHere_ = false;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
    bool loggedInHere_ = false;
    CK_OBJECT_HANDLE key_ = CK_INVALID_HANDLE;
};

} // namespace orvane::bench
