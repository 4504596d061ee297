#pragma once
// The digest of the peer challenge scheme shared by the agent's back-ends and
// the card framework's controller: the upper-case hexadecimal SHA-256 of
// "<text>-<n as 8 upper-case hexadecimal digits>".
#include <cstdint>
#include <string>
#include <string_view>

std::string challengeDigest(std::string_view text, std::uint32_t n);
