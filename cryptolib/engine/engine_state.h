// The token engine's process-wide state and the helpers its operations share.
#ifndef ORVANE_ZELA_ENGINE_STATE_H
#define ORVANE_ZELA_ENGINE_STATE_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cert_text.h"
#include "engine/certs.h"
#include "p11/p11.h"
#include "orvane/OpenSslPtr.h"

// The selected certificate and its private key; both null until a
// certificate is chosen. The shares keep the token's records (and the key
// object the key record owns) valid after the token drops its lists.
struct CertKeyPair {
    EVP_PKEY *key = nullptr;     // owned by tokenKey
    PKCS11_CERT *cert = nullptr; // owned by certShare
    std::shared_ptr<PKCS11_KEY> tokenKey;
    std::shared_ptr<PKCS11_CERT> certShare;
};

namespace zela {

// Room of the certificate listing.
constexpr std::size_t kSelectAllRoom = 50;

// ---- Handles ----

struct CtxRelease {
    // Finalises and closes the context's module (if it holds one), then
    // releases the context.
    void operator()(PKCS11_CTX *context) const
    {
        PKCS11_CTX_unload(context);
        PKCS11_CTX_free(context);
    }
};
using CtxPtr = std::unique_ptr<PKCS11_CTX, CtxRelease>;

using X509Ptr = orvane::OsslPtr<X509, X509_free>;

using EvpPkeyPtr = orvane::OsslPtr<EVP_PKEY, EVP_PKEY_free>;

// One slot listing of a module context. The slots are released (their
// sessions closed) while the module is still loaded, so a listing must go
// before the context it was made from is unloaded.
class SlotListing {
public:
    SlotListing() = default;
    ~SlotListing() { release(); }
    SlotListing(const SlotListing &) = delete;
    SlotListing &operator=(const SlotListing &) = delete;

    // Replaces the listing by the context's slots; false (queued error) when
    // the module refuses, leaving the listing empty.
    bool list(PKCS11_CTX *context);
    void release();

    PKCS11_CTX *context() const { return ctx_; }
    PKCS11_SLOT *slots() const { return slots_; }
    unsigned int nslots() const { return nslots_; }

private:
    PKCS11_CTX *ctx_ = nullptr;
    PKCS11_SLOT *slots_ = nullptr;
    unsigned int nslots_ = 0;
};

// ---- Process-wide state ----

struct EngineState {
    int v_TokenType = 2;      // 1: a PKCS#12 file stands in for the token
    std::string v_pkcs11name; // comma-separated module paths
    bool loadcrypto = false;  // OpenSSL's tables and the layer's error texts loaded

    CtxPtr ctx;                  // the one loaded module context, or null
    SlotListing slots;           // its last slot listing
    PKCS11_SLOT *slot = nullptr; // the selected slot, in `slots`

    std::unique_ptr<CertKeyPair> v_setectCert;
    std::array<CertKeyPair, kSelectAllRoom> SelectAllCert; // the last listing
    unsigned int CertCount = 0;

    // Attributes of the last parsed certificate; made by the token type set-up.
    std::unique_ptr<DIZ_DSA_st> diz_dsa;
    CertFields selected; // texts of the selected certificate
    std::string retCertFinger;
    CertFields verified; // texts of the last verified or parsed certificate

    std::optional<std::string> PKCS7SignedData; // last signatures, base64
    std::optional<std::string> PKCS1SignedData;

    X509Ptr p12cert; // the opened PKCS#12 file's certificate and key
    EvpPkeyPtr p12pkey;
    std::string m_PfxPath;

    std::optional<std::string> HashedData; // base64 of the last digest

    // Last PKCS#7 results: the verified content and the enveloped message
    // (base64), the last opened plaintext (its bytes and one zero byte).
    std::optional<std::string> VerifiedContent;
    std::optional<std::string> CertEncryptedData;
    std::optional<std::vector<unsigned char>> PKCS7DecryptedData;
    int PKCS7DecryptedDataLen = 0;

    // Last triple-DES results, base64.
    std::optional<std::string> SymEncryptedData;
    std::optional<std::string> SymDecryptedData;

    char ZELACardSN[256] = {};
    char ZELACardType[256] = {};
    char tokenModel[20] = {};
    char tokenLabel[35] = {};
    char tokenSerial[20] = {};
};

// The one state of the process. It is never destroyed: a module still
// loaded at exit is left to the process end rather than finalised after its
// own code may already have shut down.
EngineState &engine();

// The selected slot's token, or null.
PKCS11_TOKEN *selectedToken();

// Drops the token's cached key and certificate lists, so that the next
// lookup reads what the token holds now.
void forgetTokenLists(PKCS11_TOKEN *token);

// ---- Engine error pair (error_state.cpp) ----

// Clears the engine pair and whatever earlier code left on OpenSSL's error
// queue, so that the oldest entry after a layer call is that call's.
void startOperation();
// Fails with a message of the engine's own; entries the layer queued for the
// same failure are dropped. Returns code.
int fail(int code, const char *message);
// Fails with the oldest queued entry as the message (OpenSSL's text for
// error 0 when the queue is empty) and drops the rest of the queue. The
// entry's packed code goes to *packed when asked for. Returns code.
int failWithQueued(int code, unsigned long *packed = nullptr);
// Queues an entry of the PKCS#11 layer for a failure the engine finds itself
// and fails with its text.
int failWithLayerEntry(int code, int function, unsigned long reason);

// The reason part of a packed code: for a layer entry, the module's result.
inline unsigned long reasonOf(unsigned long packed)
{
    return packed & 0xfff;
}

// ---- OpenSSL (crypto_init.cpp) ----

// Loads OpenSSL's algorithm tables and error texts and the PKCS#11 layer's
// error texts once (`loadcrypto`).
void ensureCryptoLoaded();

// ---- Texts (text.cpp) ----

// Copies at most room - 1 bytes of src and a NUL into dst (room > 0); a null
// src gives the empty text.
void copyText(char *dst, std::size_t room, const char *src);
// A new malloc()ed copy for callers that free() it; null when memory runs out.
char *newText(const std::string &text);
// A new zeroed malloc()ed text of room bytes.
char *newZeroedText(std::size_t room);
// Two upper-case hexadecimal digits per byte.
std::string hexText(const unsigned char *bytes, std::size_t length);
// Standard base64 of bytes through the exported codec.
std::string base64Text(const unsigned char *bytes, std::size_t length);
// The non-empty items of a comma-separated list, in order.
std::vector<std::string> splitList(const std::string &list);

} // namespace zela

#endif
