// Triple DES under a caller's key, and the session key with its wrapping
// for a certificate holder and its unwrapping on the token.
#include "engine/tdes.h"

#include "engine/cert_text.h"
#include "engine/certs.h"
#include "zela_codes.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/msg_util.h"
#include "export_guard.h"
#include "orvane/Secret.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

using zela::Bytes;
using zela::ByteSpan;
using zela::Decoded;

// Limit passed to decodeBase64 for each half of a wrapped key text. A 4096-bit RSA key gives 512
// bytes of ciphertext, or 684 characters of base64, so either measure fits.
constexpr std::size_t kWrappedPartRoom = 1024;
using zela::ivOf;
using zela::keyOf;
using zela::kZeroIv;

// ---- The session key ----

// 24 bytes, all zero while there is no key; wiped whenever replaced and
// when the library goes away.
class SessionKey {
public:
    ~SessionKey() { clear(); }

    // Zeroing does two jobs: it removes the key material and puts the object in the state that
    // empty() reports as no key.
    void clear() { orvane::wipe(bytes_.data(), bytes_.size()); }
    bool empty() const
    {
        return std::all_of(bytes_.begin(), bytes_.end(), [](unsigned char b) { return b == 0; });
    }
    const unsigned char *data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

    void assign(const unsigned char *key)
    {
        // The old key is wiped before the copy, so the argument must point to 24 readable bytes
        // outside this object; a pointer from data() would be zeroed before it is read.
        clear();
        std::memcpy(bytes_.data(), key, bytes_.size());
    }

    // New random bytes with odd parity in each byte (the DES key parity).
    bool draw()
    {
        // The old key goes first, so a failed draw leaves no key at all. This differs from a
        // failed unwrap, which keeps the previous key.
        clear();
        if (RAND_bytes(bytes_.data(), static_cast<int>(bytes_.size())) != 1) {
            clear();
            return false;
        }
        // The low bit of each byte is replaced so that the count of one bits is odd. For 0x03 the
        // upper seven bits hold one set bit, so the low bit becomes 0 and the byte 0x02; for 0x06
        // they hold two, so it becomes 1 and the byte 0x07. No byte can end up zero, so a drawn
        // key can't be mistaken for the empty state.
        for (unsigned char &b : bytes_)
            b = static_cast<unsigned char>((b & 0xfe) | (__builtin_parity(b >> 1) ^ 1));
        return true;
    }

private:
    std::array<unsigned char, zela::kTdesKeyLength> bytes_{};
};

// The one session key of the library. generate3DESkey and storeSessionKey replace it and
// Encrypt3DesKey reads it; symEncrypt and symDecrypt work only with the key their caller passes.
SessionKey tDesKey;

// ---- Triple DES ----

// The codes and messages of one direction.
struct Direction {
    int encrypt; // 1 encrypt, 0 decrypt
    // Reported for failures of the cipher itself; refused input gets kBadParameter instead,
    // whatever the direction.
    int code;
    const char *noData;
    const char *initFailed;
    const char *updateFailed;
    const char *finalFailed;
};

const Direction kEncrypt = {1,
                            zela::kSymEncryptFailed,
                            "no encrypt data!!",
                            "openssl EVP_EncryptInit_ex error!!",
                            "openssl EVP_EncryptUpdate error!!",
                            "openssl EVP_EncryptFinal_ex error!!"};
const Direction kDecrypt = {0,
                            zela::kSymDecryptFailed,
                            "no decrypt data!!",
                            "openssl EVP_DecryptInit_ex error!!",
                            "openssl EVP_DecryptUpdate error!!",
                            "openssl EVP_DecryptFinal_ex error!!"};

// The first checks of both directions; a key and IV of the cipher's lengths.
int checkCipherInput(const Direction &direction, const void *input, bool hasInput, ByteSpan key, ByteSpan iv)
{
    // Checked before the arguments, so a call made too early reports the missing initialisation
    // even when its input is bad as well.
    if (!zela::engine().loadcrypto)
        return zela::fail(zela::kNoSlot, "No init crypto!!");
    if (input == nullptr || !hasInput)
        return zela::fail(zela::kBadParameter, direction.noData);
    // OpenSSL reads the key and IV through bare pointers and can't tell their lengths, so a short
    // span has to be stopped here before it reaches EVP_CipherInit_ex.
    if (key.bytes == nullptr || key.length != zela::kTdesKeyLength || iv.bytes == nullptr ||
        iv.length != zela::kTdesIvLength)
        return zela::fail(zela::kBadParameter, "input para error!!");
    return 0;
}

// DES-EDE3-CBC with PKCS#7 padding over the input into out (wiped when
// dropped): 0 or the direction's code.
int runCipher(const Direction &direction, ByteSpan key, ByteSpan iv, const unsigned char *input, std::size_t length,
              zela::SecretBytes &out)
{
    // The caller must size out with outputRoom beforehand, since the EVP calls write into it
    // unchecked. On failure out keeps its full size and may hold partial output, so only a return
    // of 0 makes it usable.
    zela::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_des_ede3_cbc(), nullptr, key.bytes, iv.bytes, direction.encrypt) != 1)
        return zela::fail(direction.code, direction.initFailed);
    int written = 0;
    // Update gives out whole blocks and holds back the rest. Encrypting 10 bytes writes 8 here and
    // leaves 2 for the final call.
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, input, static_cast<int>(length)) != 1)
        return zela::fail(direction.code, direction.updateFailed);
    int last = 0;
    // Final appends after what update wrote. When encrypting it adds the padded last block, so 10
    // bytes become 8 + 8 = 16, and 16 bytes become 16 + 8 = 24. When decrypting it checks and
    // strips the padding, so a wrong key or a damaged text usually shows up here.
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1)
        return zela::fail(direction.code, direction.finalFailed);
    // Cuts the spare room away so that the later base64 covers just the bytes produced.
    out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(last));
    return 0;
}

// Room for the cipher's output: the input and one more block.
std::size_t outputRoom(std::size_t length)
{
    // Padding adds 1 to 8 bytes, so one extra block is enough: 16 bytes of input need 24, and the
    // room is 24. The IV length serves as the block length, as the two are equal in CBC mode.
    return length + zela::kTdesIvLength;
}

void handOut(char **out, const std::string &text)
{
    // A null out is accepted and the text dropped. Otherwise the caller owns the new copy, which
    // newText allocates with malloc.
    if (out != nullptr)
        *out = zela::newText(text);
}

// Hands the text out when the step succeeded; returns its code.
int handOutOn(int code, char **out, const std::string &text)
{
    // On failure *out isn't touched, so the caller must look at the code before using the pointer.
    if (code == 0)
        handOut(out, text);
    return code;
}

// ---- Wrapping ----

int wrapFailed(const char *message)
{
    return zela::fail(zela::kKeyWrapFailed, message);
}

// The certificate of a base64 text, fit for key encipherment.
int wrappingCert(const char *text, zela::X509Ptr &cert)
{
    Bytes der;
    // Only an oversized text is reported on its own. Text that isn't base64 leaves cert null and
    // ends in the same d2i_X509 message as bytes that aren't a certificate.
    const Decoded decoded = zela::decodeBase64(text, zela::kCertDerRoom, der);
    if (decoded == Decoded::kTooLarge)
        return wrapFailed("no base64X509 error!!");
    // d2i_X509 moves the pointer it is given, so it gets this copy and der keeps its own start.
    const unsigned char *p = der.data();
    if (decoded == Decoded::kOk)
        cert.reset(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert)
        return wrapFailed("openssl d2i_X509 error!!");
    // Tested before the key is used, so the session key is wrapped only for a certificate whose
    // key usage allows it.
    if (!CheckisKeyEncipherment(cert.get()))
        return wrapFailed("no KeyEncipherment KeyUsage!!");
    return 0;
}

// The session key under the public key, PKCS#1 v1.5.
int wrapKey(EVP_PKEY *publicKey, Bytes &wrapped)
{
    zela::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(publicKey, nullptr));
    std::size_t size = 0;
    // The call with a null output only asks for the size, which for RSA is the modulus length,
    // such as 256 bytes for a 2048-bit key. Setting the RSA padding fails for other key types, so
    // they end here too.
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &size, tDesKey.data(), tDesKey.size()) <= 0)
        return wrapFailed("openssl EVP_PKEY_encrypt error!!");
    wrapped.resize(size);
    if (EVP_PKEY_encrypt(ctx.get(), wrapped.data(), &size, tDesKey.data(), tDesKey.size()) <= 0)
        return wrapFailed("openssl EVP_PKEY_encrypt error!!");
    // The second call sets size to the bytes really written, which may be fewer than the size
    // first announced.
    wrapped.resize(size);
    return 0;
}

// ---- Unwrapping ----

int unwrapFailed(const char *message)
{
    return zela::fail(zela::kKeyUnwrapFailed, message);
}

struct WrappedKey {
    Bytes key;    // the encrypted session key
    Bytes serial; // DER of the certificate's serial number
};

// Splits "key@serial" (leading "@" skipped) and decodes both parts.
bool splitWrapped(const char *text, WrappedKey &wrapped)
{
    if (text == nullptr)
        return false;
    // All leading "@" are skipped, not just one, so the key part can't be empty. For "@AAAA@Ag=="
    // whole is "AAAA@Ag==", at is 4, and the parts are "AAAA" and "Ag==".
    const std::string whole(text + std::strspn(text, "@"));
    const std::size_t at = whole.find('@');
    // Refuses a text without a separator and one that ends right after it, such as "AAAA@".
    if (at == std::string::npos || at + 1 == whole.size())
        return false;
    const std::string key = whole.substr(0, at);
    const std::string serial = whole.substr(at + 1);
    return zela::decodeBase64(key.c_str(), kWrappedPartRoom, wrapped.key) == Decoded::kOk &&
           zela::decodeBase64(serial.c_str(), kWrappedPartRoom, wrapped.serial) == Decoded::kOk &&
           !wrapped.key.empty() && !wrapped.serial.empty();
}

// The token certificate of the serial number; the last listed wins.
PKCS11_CERT *certWithSerial(PKCS11_CERT *certs, unsigned int ncerts, const Bytes &serial)
{
    PKCS11_CERT *chosen = nullptr;
    // Compares the full DER encoding, tag and length included, so serial number 5 is matched as 02
    // 01 05. The issuer plays no part, and entries without a parsed certificate are skipped.
    for (unsigned int i = 0; i < ncerts; ++i)
        if (certs[i].x509 != nullptr && zela::serialDer(X509_get0_serialNumber(certs[i].x509)) == serial)
            chosen = &certs[i];
    return chosen;
}

// The session key decrypted on the token (PKCS#1 v1.5): 0, or the failure.
int unwrapKey(EVP_PKEY *key, const Bytes &wrapped)
{
    return zela::unwrapSessionKey(key, wrapped, zela::kKeyUnwrapFailed, "no input data error!!");
}

} // namespace

namespace zela {

int symEncrypt(ByteSpan key, ByteSpan iv, const unsigned char *data, int length, std::string &out)
{
    startOperation();
    if (const int code = checkCipherInput(kEncrypt, data, length > 0, key, iv); code != 0)
        return code;
    // checkCipherInput has refused lengths of zero or less, so this cast can't turn a negative
    // number into a huge size.
    const std::size_t size = static_cast<std::size_t>(length);
    // SecretBytes serves here because runCipher writes to that type in both directions.
    SecretBytes ciphertext(outputRoom(size));
    if (const int code = runCipher(kEncrypt, key, iv, data, size, ciphertext); code != 0)
        return code;
    out = base64Text(ciphertext.data(), ciphertext.size());
    return 0;
}

int symDecrypt(ByteSpan key, ByteSpan iv, const char *text, std::string &out)
{
    startOperation();
    if (const int code = checkCipherInput(kDecrypt, text, true, key, iv); code != 0)
        return code;
    Bytes ciphertext;
    // The text's own length is the limit, as decoded bytes are never more than the base64
    // characters. Undecodable text is reported like missing data, with kBadParameter and not with
    // the decryption code.
    if (decodeBase64(text, std::strlen(text), ciphertext) != Decoded::kOk)
        return fail(kBadParameter, kDecrypt.noData);
    SecretBytes plaintext(outputRoom(ciphertext.size()));
    if (const int code = runCipher(kDecrypt, key, iv, ciphertext.data(), ciphertext.size(), plaintext); code != 0)
        return code;
    // The plaintext goes out as base64 too, so binary data with zero bytes survives the trip
    // through a C string.
    out = base64Text(plaintext.data(), plaintext.size());
    return 0;
}

int unwrapSessionKey(EVP_PKEY *key, const std::vector<unsigned char> &wrapped, int failureCode,
                     const char *notWholeMessage)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    // RSA decryption needs an output buffer as long as the modulus, although only 24 bytes are
    // expected. The buffer wipes itself when dropped, on the failure paths too.
    SecretBytes plain(static_cast<std::size_t>(EVP_PKEY_get_size(key)));
    std::size_t size = plain.size();
    // size goes in as the room and comes back as the plaintext length, which storeSessionKey then
    // tests. The session key isn't touched until that point, so a failed decryption leaves the old
    // one in place.
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_decrypt(ctx.get(), plain.data(), &size, wrapped.data(), wrapped.size()) <= 0)
        return failWithQueued(failureCode);
    // Anything but a whole key is no session key.
    if (!storeSessionKey(plain.data(), size))
        return fail(failureCode, notWholeMessage);
    return 0;
}

bool splitWrappedKey(const char *text, std::vector<unsigned char> &key, std::vector<unsigned char> &serial)
{
    WrappedKey wrapped;
    if (!splitWrapped(text, wrapped))
        return false;
    // The outputs are assigned only after both parts have decoded, so a false return leaves the
    // caller's vectors as they were.
    key = std::move(wrapped.key);
    serial = std::move(wrapped.serial);
    return true;
}

bool storeSessionKey(const unsigned char *key, std::size_t length)
{
    // The length is tested before assign, which wipes the old key and then copies 24 bytes without
    // a check of its own.
    if (key == nullptr || length != kTdesKeyLength)
        return false;
    tDesKey.assign(key);
    return true;
}

} // namespace zela

extern "C" int interSymEncrypt(const unsigned char *key, const unsigned char *data, int length, char **out)
{
    return zela::engineEntry<int>([&]() -> int {
        std::string text;
        // handOutOn takes text by reference, so it sees what symEncrypt wrote whichever argument
        // is evaluated first. Passing it by value could copy the text while still empty.
        return handOutOn(zela::symEncrypt(keyOf(key), ivOf(kZeroIv), data, length, text), out, text);
    });
}

extern "C" int interSymEncrypt2(const unsigned char *key, const unsigned char *data, const unsigned char *iv,
                                int length, char **out)
{
    return zela::engineEntry<int>([&]() -> int {
        std::string text;
        return handOutOn(zela::symEncrypt(keyOf(key), ivOf(iv), data, length, text), out, text);
    });
}

extern "C" int interSymDecrypt(const unsigned char *key, const char *text, char **out)
{
    return zela::engineEntry<int>([&]() -> int {
        std::string plain;
        return handOutOn(zela::symDecrypt(keyOf(key), ivOf(kZeroIv), text, plain), out, plain);
    });
}

extern "C" int interSymDecrypt2(const unsigned char *key, const char *text, const unsigned char *iv, char **out)
{
    return zela::engineEntry<int>([&]() -> int {
        std::string plain;
        return handOutOn(zela::symDecrypt(keyOf(key), ivOf(iv), text, plain), out, plain);
    });
}

extern "C" int generate3DESkey(void)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::startOperation();
        if (!tDesKey.draw())
            return zela::fail(zela::kSessionKeyFailed, "openssl RAND_bytes error!!");
        return 0;
    });
}

extern "C" int Encrypt3DesKey(const char *cert, char **out)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::startOperation();
        if (!zela::engine().loadcrypto)
            return wrapFailed("No init crypto!!");
        if (cert == nullptr)
            return wrapFailed("no base64X509 error!!");
        zela::X509Ptr x509;
        if (const int code = wrappingCert(cert, x509); code != 0)
            return code;
        // X509_get_pubkey returns a new reference, which this owner releases.
        const zela::EvpPkeyPtr publicKey(X509_get_pubkey(x509.get()));
        if (!publicKey)
            return wrapFailed("openssl X509_get_pubkey error!!");
        // An all-zero key is no key: it must never go out as one.
        if (tDesKey.empty())
            return wrapFailed("no 3DES key error!!");
        Bytes wrapped;
        if (const int code = wrapKey(publicKey.get(), wrapped); code != 0)
            return code;
        // The serial tells Decrypt3DesKey which token certificate, and so which private key,
        // belongs to the wrapped key. "@" isn't a base64 character, so it can't occur inside
        // either part.
        const Bytes serial = zela::serialDer(X509_get0_serialNumber(x509.get()));
        handOut(out, zela::base64Text(wrapped.data(), wrapped.size()) + "@" +
                         zela::base64Text(serial.data(), serial.size()));
        return 0;
    });
}

extern "C" int Decrypt3DesKey(const char *text)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::startOperation();
        if (!zela::engine().loadcrypto)
            return unwrapFailed("No init crypto!!");
        WrappedKey wrapped;
        // The text is parsed before the token is asked for anything, so malformed input is
        // reported even when no token is selected.
        if (!splitWrapped(text, wrapped))
            return unwrapFailed("no input data error!!");
        PKCS11_TOKEN *token = zela::selectedToken();
        if (token == nullptr)
            return unwrapFailed("no slot error!!");
        PKCS11_CERT *certs = nullptr;
        unsigned int ncerts = 0;
        if (PKCS11_enumerate_certs(token, &certs, &ncerts) != 0)
            return unwrapFailed("numerate_certs error!!");
        // The result points into the certs array and is used only for its certificate, from which
        // the private key is then looked up.
        PKCS11_CERT *chosen = certWithSerial(certs, ncerts, wrapped.serial);
        if (chosen == nullptr)
            return zela::failWithLayerEntry(zela::kKeyUnwrapFailed, zela::kEngineErrorFunction, P11_R_NO_CERT);
        bool keyFound = false;
        EVP_PKEY *key = zela::tokenPrivateKey(token, chosen->x509, keyFound);
        if (key == nullptr)
            return unwrapFailed("no privateKey error!!");
        return unwrapKey(key, wrapped.key);
    });
}

extern "C" int encryptBy3Des(const unsigned char *, const unsigned char *, int, char **)
{
    return zela::engineEntry<int>([&]() -> int {
        resetError();
        return 0;
    });
}

extern "C" int decryptBy3Des(const unsigned char *, const char *, char **)
{
    return zela::engineEntry<int>([&]() -> int {
        resetError();
        return 0;
    });
}
