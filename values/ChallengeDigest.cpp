#include "ChallengeDigest.h"

#include <stdexcept>

#include <orvane/Secret.h>

#include "cBytes.h"
#include "cHex.h"
#include "cSha256.h"

namespace {

// The steps below cannot fail on their fixed, non-empty inputs; should one
// ever do, no digest is made, since an empty one could match an empty answer.
void require(bool done)
{
    if (!done)
        throw std::runtime_error("challenge digest");
}

} // namespace

std::string challengeDigest(std::string_view text, std::uint32_t n)
{
    // n as 4 bytes big-endian: the little-endian bytes of n, reversed.
    const unsigned char little[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                     static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    cBytes bigEndian;
    require(bigEndian.reverseBytes(little, 4));
    cHex number;
    require(number.encode(bigEndian.bytesAddr(), bigEndian.bytesLength()));

    orvane::SecretString message(text);
    message += "-";
    message.append(reinterpret_cast<const char*>(number.bytesAddr()), static_cast<std::size_t>(number.bytesLength()));
    cSha256 sha;
    require(sha.hash(reinterpret_cast<const unsigned char*>(message.data()), static_cast<int>(message.size())));
    cHex digest;
    require(digest.encode(sha.bytesAddr(), sha.bytesLength()));
    return std::string(reinterpret_cast<const char*>(digest.bytesAddr()),
                       static_cast<std::size_t>(digest.bytesLength()));
}
