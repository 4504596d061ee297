#pragma once
// digest. Callers turn the digest into text with cHex or cBytes::convertToHex.
// cBytes::convertToHex.
//
// The message length is counted in 64 bits: inputs longer
// than 536870911 bytes hash correctly; shorter ones give the same digests.
#include <cstdint>

#include "cBytes.h"

class cSha256 {
public:
    // hash words := FIPS 180-4 H(0), block length := 0, total length := 0.
    void init();
    // Adds n bytes (nothing for an absent src).
    void update(const unsigned char* src, unsigned int n);
    // Pads, compresses the last block or two and appends the 32 digest bytes
    // (H0 to H7 big-endian) to the digest buffer.
    void final();
    // Empties the digest buffer, then init, update with the n bytes, final;
    // always true. An absent src or n <= 0 hashes the empty message.
    [[nodiscard]] bool hash(const unsigned char* src, int n);
    // The compression function over count consecutive 64-byte blocks.
    void sha256_block(const unsigned char* blocks, unsigned int count);

    cBytes& digest() { return digest_; }
    const cBytes& digest() const { return digest_; }
    unsigned char* bytesAddr() { return digest_.bytesAddr(); }
    const unsigned char* bytesAddr() const { return digest_.bytesAddr(); }
    int bytesLength() const { return digest_.bytesLength(); }

private:
    std::uint32_t blockLength_ = 0; // bytes waiting in block_ (0 to 63)
    std::uint64_t totalLength_ = 0; // bytes already compressed (a multiple of 64)
    unsigned char block_[128] = {}; // the last block and its padding block
    std::uint32_t h_[8] = {};       // the chaining value H0 to H7
    cBytes digest_;
};
