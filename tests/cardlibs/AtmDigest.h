// The peer challenge's answer as a peer computes it, with the openssl tool.
#pragma once

#include <cstdint>
#include <string>

namespace atmtest {

inline const std::string kPeerText = "atm-test-peer-text-0023";

// Upper-case SHA-256 of "<text>-<n as %08X>", computed by `openssl dgst`.
std::string opensslChallengeDigest(const std::string& text, std::uint32_t n);

// N of a server code "<digest>-<N>".
std::uint32_t numberOfServerCode(const std::string& code);

} // namespace atmtest
