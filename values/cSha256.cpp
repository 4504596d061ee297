/*
 * Computes SHA-256 over a message that may arrive in pieces. init() sets the chaining words and
 * counters, update() gathers input in block_ and compresses full blocks, and final() pads what is
 * left and appends the result to digest_. The calls must come in that order, and init() must run
 * again before another message, since final() leaves the chaining words and counters as they are.
 * hash() runs the whole sequence for one buffer.
 */
#include "cSha256.h"
#include "orvane/Secret.h"

#include <cstring>

namespace {

constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline std::uint32_t rotr(std::uint32_t x, unsigned n)
{
    // n must lie in 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit
    // value.
    return (x >> n) | (x << (32 - n));
}

inline std::uint32_t load32(const unsigned char* p)
{
    // Assembling by shifts gives the same word on any host byte order: 01 02 03 04 becomes
    // 0x01020304.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

inline void store32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

} // namespace

void cSha256::init()
{
    std::memcpy(h_, kInitial, sizeof h_);
    blockLength_ = 0;
    totalLength_ = 0;
}

void cSha256::sha256_block(const unsigned char* blocks, unsigned int count)
{
    std::uint32_t w[64];
    for (unsigned int b = 0; b < count; ++b) {
        const unsigned char* block = blocks + 64 * static_cast<std::size_t>(b);
        for (int t = 0; t < 16; ++t)
            w[t] = load32(block + 4 * t);
        for (int t = 16; t < 64; ++t) {
            const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        std::uint32_t a = h_[0], b1 = h_[1], c = h_[2], d = h_[3];
        std::uint32_t e = h_[4], f = h_[5], g = h_[6], h = h_[7];
        for (int t = 0; t < 64; ++t) {
            const std::uint32_t t1 =
                h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b1) ^ (a & c) ^ (b1 & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b1;
            b1 = a;
            a = t1 + t2;
        }
        // Adding to the old chaining words, not overwriting them, carries the earlier blocks into
        // the result.
        h_[0] += a;
        h_[1] += b1;
        h_[2] += c;
        h_[3] += d;
        h_[4] += e;
        h_[5] += f;
        h_[6] += g;
        h_[7] += h;
    }
    // The schedule was derived from the message: do not leave it on the stack.
    orvane::wipe(w, sizeof w);
}

// Buffers input and compresses every full 64-byte block.
void cSha256::update(const unsigned char* src, unsigned int n)
{
    if (src == nullptr || n == 0)
        return;
    // With 10 bytes waiting and n = 200, room and taken are 54 and rest is 146: two blocks are
    // compressed straight from src, 18 bytes stay in block_, and totalLength_ grows by 192.
    const unsigned int room = 64 - blockLength_;
    const unsigned int taken = n < room ? n : room;
    std::memcpy(block_ + blockLength_, src, taken);
    if (n < room) { // block length + n stays below 64 (without overflowing)
        blockLength_ += n;
        return;
    }
    sha256_block(block_, 1);
    const unsigned int rest = n - taken;
    const unsigned int direct = rest / 64;
    sha256_block(src + taken, direct);
    const unsigned int left = rest % 64;
    std::memcpy(block_, src + taken + 64 * static_cast<std::size_t>(direct), left);
    blockLength_ = left;
    // The first 64 is the block completed in block_; waiting bytes are counted in blockLength_
    // alone until their block is compressed.
    totalLength_ += 64 + 64 * static_cast<std::uint64_t>(direct);
}

// Pads with 0x80 and zeros, with the bit length in the last eight bytes.
void cSha256::final()
{
    // The 0x80 byte and the length need 9 free bytes: 55 waiting bytes fill one block exactly, 56
    // push the padding into a second, hence the 128 bytes of block_.
    const unsigned int blocks = (blockLength_ % 64) <= 55 ? 1 : 2;
    const std::uint64_t bits = (totalLength_ + blockLength_) * 8;
    const unsigned int end = 64 * blocks;
    std::memset(block_ + blockLength_, 0, end - blockLength_);
    block_[blockLength_] = 0x80;
    // Stores the length big-endian, lowest byte last: a 3-byte message has 24 bits, so block_[63]
    // becomes 0x18.
    for (int i = 0; i < 8; ++i)
        block_[end - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    sha256_block(block_, blocks);

    unsigned char out[32];
    for (int i = 0; i < 8; ++i)
        store32(out + 4 * i, h_[i]);
    // Appending 32 bytes fails only once the buffer holds nearly 2 GiB of
    // earlier digests, never for a digest emptied by hash().
    static_cast<void>(digest_.bytesAppend(out, 32));
    std::memset(block_, 0, sizeof block_);
}

bool cSha256::hash(const unsigned char* src, int n)
{
    // final() appends, so an old digest left here would stay in front of the new one.
    digest_.bytesFree();
    init();
    if (src != nullptr && n > 0)
        update(src, static_cast<unsigned int>(n));
    final();
    return true;
}
