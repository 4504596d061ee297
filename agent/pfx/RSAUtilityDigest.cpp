// SHA-256, SHA-1 and AES-128-CBC over byte data.
#include <openssl/err.h>
#include <openssl/sha.h>

#include "RSAUtility.h"

namespace {

// Computes digests and runs AES-128 in CBC mode over byte buffers. The hexadecimal digest forms
// encode the result of the binary ones, and the four encrypt and decrypt forms all lead to runAes,
// which does the length checks and the cipher calls. A refused input and a failed cipher both come
// back as an empty optional, without a reason.
constexpr std::size_t aesBlock = 16;

} // namespace

RSAUtility::Bytes RSAUtility::sha256(const Bytes& data)
{
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), digest.data());
    return digest;
}

std::string RSAUtility::sha256Hex(const Bytes& data)
{
    return getCmnUtil().hexEncode(sha256(data));
}

// The digest is SHA-1 and has 20 bytes, not the 16 that the 128 in the name suggests.
RSAUtility::Bytes RSAUtility::sha128(const Bytes& data)
{
    Bytes digest(SHA_DIGEST_LENGTH);
    SHA1(data.data(), data.size(), digest.data());
    return digest;
}

std::string RSAUtility::sha128Hex(const Bytes& data)
{
    return getCmnUtil().hexEncode(sha128(data));
}

std::optional<RSAUtility::Bytes> RSAUtility::encryptWithAes(const Bytes& key, const Bytes& iv, const Bytes& dataIn)
{
    return runAes(true, key.data(), key.size(), iv.data(), iv.size(), dataIn.data(), dataIn.size());
}

std::optional<RSAUtility::Bytes> RSAUtility::decryptWithAes(const Bytes& key, const Bytes& iv, const Bytes& dataIn)
{
    return runAes(false, key.data(), key.size(), iv.data(), iv.size(), dataIn.data(), dataIn.size());
}

std::optional<RSAUtility::Bytes> RSAUtility::encryptWithAes(const unsigned char* key, std::size_t keyLength,
                                                            const unsigned char* iv, std::size_t ivLength,
                                                            const unsigned char* dataIn, std::size_t dataLength)
{
    return runAes(true, key, keyLength, iv, ivLength, dataIn, dataLength);
}

std::optional<RSAUtility::Bytes> RSAUtility::decryptWithAes(const unsigned char* key, std::size_t keyLength,
                                                            const unsigned char* iv, std::size_t ivLength,
                                                            const unsigned char* dataIn, std::size_t dataLength)
{
    return runAes(false, key, keyLength, iv, ivLength, dataIn, dataLength);
}

// The final dataLength limit keeps the input and the padded output within the int lengths that the
// cipher calls use.
std::optional<RSAUtility::Bytes> RSAUtility::runAes(bool encrypt, const unsigned char* key, std::size_t keyLength,
                                                    const unsigned char* iv, std::size_t ivLength,
                                                    const unsigned char* dataIn, std::size_t dataLength)
{
    // Only the first 16 bytes of the key and the IV are used; shorter ones
    // would have the cipher read past them.
    if (key == nullptr || iv == nullptr || keyLength < aesBlock || ivLength < aesBlock || dataIn == nullptr ||
        dataLength == 0 || dataLength > INT32_MAX - aesBlock)
        return std::nullopt;
    const orvane::OsslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> ctx(EVP_CIPHER_CTX_new());
    // The cipher's default padding adds 1 to 16 bytes, so 16 bytes encrypt to 32 and 20 bytes also
    // to 32. The extra block covers the longest case.
    Bytes out(dataLength + aesBlock);
    int written = 0;
    int last = 0;
    // The order is fixed: Final writes its block behind the bytes Update produced. When
    // decrypting, Final also checks the padding, so a wrong key usually fails only there, after
    // most of the plain text has been written.
    const bool done = ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
                      EVP_CipherUpdate(ctx.get(), out.data(), &written, dataIn, static_cast<int>(dataLength)) == 1 &&
                      EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) == 1;
    if (!done) {
        ERR_clear_error();
        // The buffer may already hold decrypted bytes, so it is wiped before it is released.
        orvane::wipe(out.data(), out.size());
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written + last));
    // Decrypting a block of padding alone leaves no bytes, which counts as failure, so a returned
    // buffer has at least one byte.
    if (out.empty())
        return std::nullopt;
    return out;
}
