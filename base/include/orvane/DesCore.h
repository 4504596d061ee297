#pragma once
// The DES block function and key schedule, table-driven from FIPS 46-3.
// A block is a 64-bit value whose most significant byte is the block's
// first byte. Parity bits are ignored and weak keys are not refused.
#include <array>
#include <cstdint>

namespace orvane::des {

// 16 round keys of 48 bits, in encryption order.
using Schedule = std::array<std::uint64_t, 16>;

void makeSchedule(Schedule& schedule, const unsigned char key[8]);

// One block through the 16 rounds: in the schedule's order, or in reverse
// order when reversed is set (decryption under an encryption schedule).
std::uint64_t cryptBlock(const Schedule& schedule, std::uint64_t block, bool reversed = false);

// Big-endian conversions between eight bytes and a block.
std::uint64_t loadBlock(const unsigned char bytes[8]);
void storeBlock(std::uint64_t block, unsigned char bytes[8]);

} // namespace orvane::des
