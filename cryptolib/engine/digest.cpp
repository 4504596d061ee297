// SHA-1 and SHA-256 digests of caller data.
#include "zela_codes.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "export_guard.h"

#include <openssl/evp.h>

namespace {

int digestInto(const EVP_MD *type, const unsigned char *data, int length, unsigned char *out)
{
    // Clears OpenSSL's error queue first, so the oldest entry that failWithQueued reports below
    // comes from EVP_Digest.
    zela::startOperation();
    if (data == nullptr)
        return zela::fail(zela::kBadParameter, "no hash data!!");
    // A negative length is no size either.
    if (length <= 0)
        return zela::fail(zela::kBadParameter, "no hash data Size!!");
    // The length check has to come before this cast: -1 as a size_t would be the largest possible
    // size. The digest's size is not reported back, so out needs room for all of it, 20 bytes for
    // SHA-1 and 32 for SHA-256.
    if (EVP_Digest(data, static_cast<std::size_t>(length), out, nullptr, type, nullptr) != 1)
        return zela::failWithQueued(zela::kBadParameter);
    return 0;
}

} // namespace

extern "C" int SHA1Digest(const unsigned char *data, int length, unsigned char *out)
{
    return zela::engineEntry<int>([&]() -> int { return digestInto(EVP_sha1(), data, length, out); });
}

extern "C" int SHA256Digest(const unsigned char *data, int length, unsigned char *out)
{
    return zela::engineEntry<int>([&]() -> int { return digestInto(EVP_sha256(), data, length, out); });
}
