// Elliptic-curve Diffie-Hellman between a private key and a peer's public
// key, optionally put through the concatenation KDF of NIST SP 800-56A.
#include "toolkit/QZXCryptInternal.h"
#include "toolkit/QZXCryptNB.h"

#include "orvane/OpenSslPtr.h"
#include "orvane/Secret.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace {

using PkeyCtxPtr = orvane::OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtxPtr = orvane::OsslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;

// Caps every length at 2^30 bytes. Even with 20-byte SHA-1 blocks that is about 53.7 million
// rounds, so the 32-bit counter cannot wrap and repeat a block.
constexpr std::size_t kKdfLimit = std::size_t{1} << 30;

// Just the low four bits choose the derivation: flags of 0x12 select SHA-1, the same as 2.
constexpr uint32_t kKdfMask = 0x0F;
constexpr uint32_t kKdfSha1 = 2;
constexpr uint32_t kKdfSha256 = 4;

// Z: the x-coordinate of the shared point, left-padded to zLength.
uint32_t sharedSecret(EVP_PKEY* own, EVP_PKEY* peer, std::size_t zLength, orvane::SecretBytes& z)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
    if (!ctx)
        return QZX_GENERAL;
    std::size_t length = 0;
    // Calling derive without a buffer only asks for the size. Setting the peer fails if its curve
    // differs from the own key's. A length above zLength is refused because the padding computed
    // below would underflow.
    if (EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1 || length == 0 || length > zLength) {
        const unsigned long error = ERR_peek_last_error();
        ERR_clear_error();
        QZX_TRACE("ECDH_compute_key %d", ERR_GET_REASON(error));
        return QZX_GENERAL;
    }
    orvane::SecretBytes derived(length);
    // The call updates length to the bytes really produced, so the bound is tested again before it
    // is used for padding.
    if (EVP_PKEY_derive(ctx.get(), derived.data(), &length) != 1 || length > zLength) {
        const unsigned long error = ERR_peek_last_error();
        ERR_clear_error();
        QZX_TRACE("ECDH_compute_key %d", ERR_GET_REASON(error));
        return QZX_GENERAL;
    }
    // Fixes the width of Z: a 30-byte result with a zLength of 32 gets two leading zero bytes. The
    // KDF hashes Z byte for byte, so both sides must agree on this width.
    z.assign(zLength - length, 0);
    z.insert(z.end(), derived.begin(), derived.begin() + static_cast<std::ptrdiff_t>(length));
    return QZX_OK;
}

uint32_t handOut(const unsigned char* bytes, std::size_t length, unsigned char** out)
{
    // Allocates at least one byte, so success gives a non-null block even for empty input. The
    // caller owns the block.
    auto* block = static_cast<unsigned char*>(QZCryptMemAlloc(length > 0 ? length : 1));
    if (block == nullptr)
        return QZX_NO_MEMORY;
    if (length > 0)
        std::memcpy(block, bytes, length);
    *out = block;
    return QZX_OK;
}

uint32_t computeKey(CryptHandle* hPriKey, CryptHandle* hEphemeralPubKey, const unsigned char* otherInfo,
                    uint32_t otherInfoLength, uint32_t outputLength, uint32_t flags, unsigned char** out)
{
    QZX_REQUIRE_HANDLE(hPriKey, QZX_KIND_PRIVATE_KEY, "hPriKey");
    QZX_REQUIRE_HANDLE(hEphemeralPubKey, QZX_KIND_PUBLIC_KEY, "hEphemeralPubKey");
    if (out == nullptr || (otherInfo == nullptr && otherInfoLength > 0))
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    auto* own = static_cast<EVP_PKEY*>(hPriKey->object);
    auto* peer = static_cast<EVP_PKEY*>(hEphemeralPubKey->object);
    // Only the key type is compared here; matching curves are left to sharedSecret.
    if (EVP_PKEY_get_base_id(own) != EVP_PKEY_EC || EVP_PKEY_get_base_id(peer) != EVP_PKEY_EC)
        return QZX_BAD_KEY;
    const int bits = EVP_PKEY_get_bits(own);
    if (bits <= 0) {
        QZX_TRACE("SSL_F_SSL3_GET_CLIENT_KEY_EXCHANGE, ERR_R_ECDH_LIB");
        return QZX_GENERAL;
    }
    orvane::SecretBytes z;
    // Rounds the key size up to whole bytes: 256 bits give 32, and 521 bits give (521 + 7) / 8 =
    // 66.
    if (const uint32_t result = sharedSecret(own, peer, (static_cast<std::size_t>(bits) + 7) / 8, z))
        return result;
    const uint32_t kdf = flags & kKdfMask;
    // Any other selector, 0 included, hands out the raw padded Z. Its size then follows from the
    // curve and outputLength plays no part.
    if (kdf != kKdfSha1 && kdf != kKdfSha256)
        return handOut(z.data(), z.size(), out);
    auto* derived = static_cast<unsigned char*>(QZCryptMemAlloc(outputLength > 0 ? outputLength : 1));
    if (derived == nullptr)
        return QZX_NO_MEMORY;
    if (!qzxECDH_KDF_NIST(derived, outputLength, z.data(), z.size(), otherInfo, otherInfoLength,
                          kdf == kKdfSha1 ? EVP_sha1() : EVP_sha256())) {
        QZX_TRACE("qzxECDH_KDF_NIST error");
        // The KDF writes block by block, so a failure in a later round can leave real key bytes
        // behind. They are wiped before the memory goes back, and the caller's pointer is cleared.
        orvane::wipe(derived, outputLength);
        QZCryptMemFree(derived);
        *out = nullptr;
        return QZX_GENERAL;
    }
    *out = derived;
    return QZX_OK;
}

} // namespace

int qzxECDH_KDF_NIST(unsigned char* out, std::size_t outLength, const unsigned char* z, std::size_t zLength,
                     const unsigned char* otherInfo, std::size_t otherInfoLength, const EVP_MD* digest)
{
    // A null out is accepted when outLength is 0, as nothing is copied then.
    if (otherInfoLength > kKdfLimit || outLength > kKdfLimit || zLength > kKdfLimit || digest == nullptr ||
        (out == nullptr && outLength > 0))
        return 0;
    const int size = EVP_MD_get_size(digest);
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (size <= 0 || !ctx)
        return 0;
    unsigned char block[EVP_MAX_MD_SIZE];
    std::size_t written = 0;
    uint32_t counter = 1;
    // Each round hashes the big-endian counter, Z and otherInfo afresh. For 48 bytes with SHA-256,
    // round 1 supplies 32 bytes and round 2 the remaining 16. The body runs once even for an
    // outLength of 0, which copies nothing and succeeds.
    do {
        const unsigned char counterBytes[4] = {
            static_cast<unsigned char>(counter >> 24), static_cast<unsigned char>(counter >> 16),
            static_cast<unsigned char>(counter >> 8), static_cast<unsigned char>(counter)};
        if (EVP_DigestInit_ex(ctx.get(), digest, nullptr) != 1 ||
            EVP_DigestUpdate(ctx.get(), counterBytes, sizeof counterBytes) != 1 ||
            EVP_DigestUpdate(ctx.get(), z, zLength) != 1 ||
            EVP_DigestUpdate(ctx.get(), otherInfo, otherInfoLength) != 1 ||
            EVP_DigestFinal_ex(ctx.get(), block, nullptr) != 1) {
            orvane::wipe(block, sizeof block);
            return 0;
        }
        // Cuts the last block to what is still wanted, so out is never written past outLength.
        const std::size_t take = std::min(outLength - written, static_cast<std::size_t>(size));
        if (take > 0)
            std::memcpy(out + written, block, take);
        written += take;
        ++counter;
    } while (written < outLength);
    // The last block may hold key bytes that were copied out, or the unused tail of them, so it
    // does not stay on the stack.
    orvane::wipe(block, sizeof block);
    return 1;
}

uint32_t QZXCrypt_ECDHComputeKey(CryptHandle* hPriKey, CryptHandle* hEphemeralPubKey, const unsigned char* otherInfo,
                                 uint32_t otherInfoLength, uint32_t outputLength, uint32_t flags, unsigned char** out)
{
    return qzxGuarded(
        [&] { return computeKey(hPriKey, hEphemeralPubKey, otherInfo, otherInfoLength, outputLength, flags, out); });
}
