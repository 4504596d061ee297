#pragma once
// Numbers from the kernel's cryptographic random source, for everything in
// the windows that must not be guessable by a script on the page.
#include <cstdint>

// A number in 0 .. bound - 1, every value equally likely; bound > 0.
// Throws std::system_error when the source cannot be read.
std::uint32_t secureRandomBelow(std::uint32_t bound);
