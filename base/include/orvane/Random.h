#pragma once
// The one random source: the kernel's, through getrandom. A failure other
// than an interrupted call throws std::system_error; it is never papered over
// with weaker randomness.
#include <cstddef>
#include <cstdint>

namespace orvane {

void randomBytes(void* out, std::size_t size);

// A uniformly drawn number in [0, bound); bound must not be 0.
std::uint32_t randomBelow(std::uint32_t bound);

} // namespace orvane
