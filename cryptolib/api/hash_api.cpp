// Exported hashing: the base64 SHA-1 or SHA-256 digest of caller data.
#include "api/api_frame.h"
#include "api/zela_api.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "export_guard.h"

#include <openssl/sha.h>

namespace {

constexpr int kSha1 = 1;

} // namespace

extern "C" int ZELA_Hash(const unsigned char *data, int length, int algorithm)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::api::beginCall();
        // Sized for the longer digest; SHA-1 fills only the first 20 of the 32 bytes, so the
        // length encoded below has to follow the algorithm.
        unsigned char digest[SHA256_DIGEST_LENGTH];
        const bool sha1 = algorithm == kSha1;
        const int code = sha1 ? SHA1Digest(data, length, digest) : SHA256Digest(data, length, digest);
        // A failure keeps the previous digest text. On success 20 bytes give 28 base64 characters
        // and 32 bytes give 44.
        if (code == 0)
            zela::engine().HashedData = zela::base64Text(digest, sha1 ? SHA_DIGEST_LENGTH : SHA256_DIGEST_LENGTH);
        return zela::api::endCall(code);
    });
}

extern "C" int ZELA_HashFile(const char *, int)
{
    return zela::engineEntry<int>([&]() -> int { return zela::api::code(); });
}

extern "C" const char *ZELA_GetHashedData(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * {
        // Bound by reference so that the returned pointer is into the engine's string and not into
        // a copy that dies on return.
        const auto &hashed = zela::engine().HashedData;
        return hashed ? hashed->c_str() : nullptr;
    });
}
