// The peer challenge's answer as a peer computes it, with the openssl tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::test {

inline const std::string kPeerText = "atm-test-peer-text-0023";

// Upper-case SHA-256 of "<text>-<n as %08X>", computed by `openssl dgst`.
std::string opensslChallengeDigest(const std::string& text, std::uint32_t n);

// The emulated card's TAC: the two-key triple DES CBC-MAC (zero IV) of the
// zero-padded text, as upper-case hex, made by `openssl enc`.
std::string opensslMac(const std::vector<unsigned char>& key, const std::string& text);

// N of a server code "<digest>-<N>".
std::uint32_t numberOfServerCode(const std::string& code);

} // namespace orvane::test
