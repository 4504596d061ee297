// Certificate requests made on the token: a new RSA key pair generated
// there and a PKCS#10 request signed with it there.
#include "engine/csr.h"

#include "zela_codes.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/module.h"
#include "export_guard.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "orvane/OpenSslPtr.h"

namespace {

constexpr std::size_t kMaxNameLength = 50;
constexpr int kLabelBytes = 18;
constexpr std::size_t kCheckBytes = 8;

using X509ReqPtr = orvane::OsslPtr<X509_REQ, X509_REQ_free>;
using BnPtr = orvane::OsslPtr<BIGNUM, BN_free>;
struct MallocFree {
    void operator()(unsigned char *bytes) const { std::free(bytes); }
};
using MallocPtr = std::unique_ptr<unsigned char, MallocFree>;

bool validName(const char *name)
{
    if (name == nullptr)
        return false;
    const std::size_t length = strnlen(name, kMaxNameLength + 1);
    return length > 0 && length <= kMaxNameLength;
}

// 18 random bytes as 36 upper-case hexadecimal digits; empty when the
// generator fails.
std::string newKeyLabel()
{
    unsigned char bytes[kLabelBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return {};
    return zela::hexText(bytes, sizeof bytes);
}

int generateKeyPair(PKCS11_TOKEN *token, int bits, int usage, std::string &label)
{
    label = newKeyLabel();
    const int result = label.empty() ? -1 : PKCS11_generateRSAKey(token, bits, label.c_str(), usage);
    if (result != 0) {
        char message[64];
        std::snprintf(message, sizeof message, "MakePkcs10 PKCS11_generateRSAKey Error=%d", result);
        return zela::fail(zela::kRequestFailed, message);
    }
    zela::forgetTokenLists(token);
    return 0;
}

std::string lastBytesBase64(const unsigned char *bytes, std::size_t length)
{
    return zela::base64Text(bytes + length - kCheckBytes, kCheckBytes);
}

// The key's modulus as big-endian bytes; empty when unreadable.
std::vector<unsigned char> modulusOf(PKCS11_KEY *key)
{
    BIGNUM *read = nullptr;
    const bool ok = PKCS11_get_key_modulus(key, &read) == -1;
    BnPtr modulus(read);
    if (!ok || !modulus)
        return {};
    std::vector<unsigned char> bytes(static_cast<std::size_t>(BN_num_bytes(modulus.get())));
    BN_bn2bin(modulus.get(), bytes.data());
    return bytes;
}

// The check value: base64 of the last 8 bytes of the key's value (the
// private key object's CKA_VALUE on the maker's module, the modulus on the
// others). A module of that card type that keeps no CKA_VALUE on an RSA key
// (a standard one) gives the modulus's bytes instead.
bool checkValueOf(PKCS11_KEY *key, std::string &check)
{
    unsigned char *raw = nullptr;
    std::size_t length = 0;
    const int read = PKCS11_get_key_value(key, &raw, &length);
    const MallocPtr value(raw);
    if (read == 1 && length >= kCheckBytes) {
        check = lastBytesBase64(value.get(), length);
        return true;
    }
    if (v_CardType != zela::kCardPkcs11)
        return false;
    ERR_clear_error();
    const std::vector<unsigned char> modulus = modulusOf(key);
    if (modulus.size() < kCheckBytes)
        return false;
    check = lastBytesBase64(modulus.data(), modulus.size());
    return true;
}

bool setCommonName(X509_REQ *req, const char *name)
{
    X509_NAME *subject = X509_REQ_get_subject_name(req);
    return subject != nullptr &&
           X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(name), -1,
                                      -1, 0) == 1;
}

// Version 0, subject CN=name, the key's public part, no attributes, signed
// with SHA-256 on the token.
int buildRequest(EVP_PKEY *key, const char *name, std::string &out)
{
    X509ReqPtr req(X509_REQ_new());
    if (!req || X509_REQ_set_version(req.get(), X509_REQ_VERSION_1) != 1 || !setCommonName(req.get(), name) ||
        X509_REQ_set_pubkey(req.get(), key) != 1)
        return zela::fail(zela::kRequestFailed, "MakePkcs10 X509_REQ_new Error");
    if (X509_REQ_sign(req.get(), key, EVP_sha256()) <= 0)
        return zela::fail(zela::kRequestFailed, "MakePkcs10 X509_REQ_sign Error");
    const std::vector<unsigned char> der = zela::derOf(req.get(), i2d_X509_REQ);
    if (der.empty())
        return zela::fail(zela::kRequestFailed, "MakePkcs10 X509_REQ_new Error");
    out = zela::base64Text(der.data(), der.size());
    return 0;
}

// The request for the private key under the label, with its check value.
int requestForKey(PKCS11_TOKEN *token, const std::string &label, const char *name, std::string &request,
                  std::string &check)
{
    PKCS11_KEY *keyRecord = label.empty() ? nullptr : PKCS11_find_key_by_label(token, label.c_str(), 1);
    if (keyRecord == nullptr)
        return zela::fail(zela::kNoTokenKey, "MakePkcs10 Find PrivateKey Error");
    EVP_PKEY *key = PKCS11_get_private_key(keyRecord);
    if (key == nullptr)
        return zela::fail(zela::kNoTokenKey, "MakePkcs10 Get Pkcs11PrivateKey Error");
    if (!checkValueOf(keyRecord, check))
        return zela::fail(zela::kNoTokenKey, "MakePkcs10 Get PublicKey Value Error");
    return buildRequest(key, name, request);
}

} // namespace

extern "C" int mkreq(int usage, int bits, int newKey, const char *commonName, char *outRequest, char *outCheck)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::startOperation();
        if (bits != 1024 && bits != 2048)
            return zela::fail(zela::kBadParameter, "MakePkcs10 KeySize Error!!");
        if (!validName(commonName))
            return zela::fail(zela::kBadParameter, "MakePkcs10 CN Error!!");
        PKCS11_TOKEN *token = zela::selectedToken();
        if (token == nullptr)
            return zela::fail(zela::kNoSlot, "No Slot Error!!");

        std::string label;
        if (newKey != 0) {
            if (const int code = generateKeyPair(token, bits, usage, label); code != 0)
                return code;
        }
        std::string request;
        std::string check;
        if (const int code = requestForKey(token, label, commonName, request, check); code != 0)
            return code;
        if (outRequest != nullptr)
            zela::copyText(outRequest, ZELA_REQUEST_ROOM, request.c_str());
        if (outCheck != nullptr)
            zela::copyText(outCheck, ZELA_CHECK_ROOM, check.c_str());
        ERR_clear_error();
        return 0;
    });
}
