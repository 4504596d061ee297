#include "cDes.h"


#include <cstring>
#include <exception>

#include <orvane/Random.h>
#include <orvane/Secret.h>

namespace {

// The tables of FIPS 46-3. Bits are numbered from 1, the most significant
// bit of the first byte first.
const unsigned char kInitialPermutation[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                               62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                               57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                               61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

const unsigned char kFinalPermutation[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                             38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                             36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                             34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

const unsigned char kPermutationP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                         2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

const unsigned char kPermutedChoice1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                                            35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                                            46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

const unsigned char kPermutedChoice2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                            26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                            51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

const unsigned char kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S1 to S8, each as four rows of sixteen.
const unsigned char kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8, 14, 6,  11, 3,  4, 9, 7, 2,  13, 12, 0, 5, 10, 3,  13, 4,  7, 15, 2,  8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0,  14, 7, 11, 10, 4,  13, 1, 5, 8, 12, 6,  9,  3, 2, 15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0, 8, 13, 3,  12, 9, 7, 5, 10, 6, 1, 13, 0,  11, 7, 4, 9, 1,  10, 14, 3, 5, 12, 2,  15, 8, 6,
     1, 4,  11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5,  9, 2, 6,  11, 13, 8, 1, 4, 10, 7,  9,  5, 0, 15, 14, 2,  3, 12},
    {13, 2, 8, 4, 6,  15, 11, 1, 10, 9,  3,  14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7,  4,  12, 5, 6, 11, 0, 14, 9, 2, 7,
     11, 4, 1, 9, 12, 14, 2,  0, 6,  10, 13, 15, 3, 5, 8,  2, 1, 14, 7,  4, 10, 8, 13, 15, 12, 9, 0, 3,  5, 6,  11}};

// The bits of `in` (inWidth bits wide) chosen by the table, the first
// choice becoming the most significant bit of the result.
std::uint64_t permute(std::uint64_t in, const unsigned char* table, int count, int inWidth)
{
    std::uint64_t out = 0;
    for (int i = 0; i < count; ++i)
        out = (out << 1) | ((in >> (inWidth - table[i])) & 1);
    return out;
}

// A 64-bit permutation as eight tables, one per input byte.
struct BytePermutation {
    explicit BytePermutation(const unsigned char* table)
    {
        for (int position = 0; position < 8; ++position)
            for (int value = 0; value < 256; ++value)
                parts[position][value] =
                    permute(static_cast<std::uint64_t>(value) << (56 - 8 * position), table, 64, 64);
    }
    std::uint64_t operator()(std::uint64_t in) const
    {
        std::uint64_t out = 0;
        for (int position = 0; position < 8; ++position)
            out |= parts[position][(in >> (56 - 8 * position)) & 0xFF];
        return out;
    }
    std::uint64_t parts[8][256];
};

// Each S-box's 4-bit answer put through P, per 6-bit input.
struct SpTables {
    SpTables()
    {
        for (int box = 0; box < 8; ++box)
            for (int input = 0; input < 64; ++input) {
                const int row = ((input >> 4) & 2) | (input & 1);
                const int column = (input >> 1) & 0xF;
                const std::uint64_t bits = static_cast<std::uint64_t>(kSBoxes[box][row * 16 + column])
                                           << (28 - 4 * box);
                values[box][input] = static_cast<std::uint32_t>(permute(bits, kPermutationP, 32, 32));
            }
    }
    std::uint32_t values[8][64];
};

const BytePermutation& initialPermutation()
{
    static const BytePermutation table(kInitialPermutation);
    return table;
}

const BytePermutation& finalPermutation()
{
    static const BytePermutation table(kFinalPermutation);
    return table;
}

const SpTables& spTables()
{
    static const SpTables tables;
    return tables;
}

std::uint32_t rotateLeft(std::uint32_t value, int count)
{
    return count == 0 ? value : (value << count) | (value >> (32 - count));
}

// The cipher function f: E, the key, the S-boxes and P. Group i of E(R) is
// the six bits starting at bit 4i of R rotated right by one.
std::uint32_t feistel(std::uint32_t right, std::uint64_t roundKey, const SpTables& sp)
{
    const std::uint32_t rotated = rotateLeft(right, 31);
    std::uint32_t out = 0;
    for (int group = 0; group < 8; ++group) {
        const std::uint32_t six = (rotateLeft(rotated, 4 * group) >> 26) & 0x3F;
        const std::uint32_t keyBits = static_cast<std::uint32_t>(roundKey >> (42 - 6 * group)) & 0x3F;
        out |= sp.values[group][six ^ keyBits];
    }
    return out;
}

std::uint64_t load(const unsigned char* bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

void store(std::uint64_t value, unsigned char* bytes)
{
    for (int i = 7; i >= 0; --i) {
        bytes[i] = static_cast<unsigned char>(value);
        value >>= 8;
    }
}

} // namespace

cDes::~cDes()
{
    wipeWorkingState();
}

void cDes::wipeWorkingState()
{
    orvane::wipe(schedule1_.data(), sizeof schedule1_);
    orvane::wipe(schedule2_.data(), sizeof schedule2_);
    orvane::wipe(schedule3_.data(), sizeof schedule3_);
    orvane::wipe(chain_.data(), chain_.size());
}

void cDes::setCipherAlgorithm(std::uint32_t algorithm)
{
    cipherAlgorithm_ = kDes;
    if (algorithm == kDes || algorithm == kTripleDes3 || algorithm == kTripleDes2)
        cipherAlgorithm_ = algorithm;
}

void cDes::setCipherMode(std::uint32_t /*mode*/)
{
    cipherMode_ = 1;
}

void cDes::setCipherKey(const unsigned char* key, int length)
{
    cipherKey_.bytesFree();
    if (key != nullptr && length >= 1)
        cipherKey_ = cBytes(key, length);
}

void cDes::setCipherIV(const unsigned char iv[8])
{
    if (iv != nullptr)
        std::memcpy(cipherIV_.data(), iv, cipherIV_.size());
}

int cDes::keyLength() const
{
    switch (cipherAlgorithm_) {
    case kTripleDes3: return 24;
    case kTripleDes2: return 16;
    default: return 8;
    }
}

bool cDes::init(bool encrypting)
{
    chain_ = cipherIV_;
    if (cipherKey_.bytesLength() < keyLength())
        return false;
    const unsigned char* k1 = cipherKey_.bytesAddr();
    const unsigned char* k2 = k1 + 8;
    const unsigned char* k3 = cipherAlgorithm_ == kTripleDes3 ? k1 + 16 : k1;
    if (encrypting) {
        MakeSchedule(schedule1_, k1, encryptDirection);
        if (isTriple()) {
            MakeSchedule(schedule2_, k2, decryptDirection);
            MakeSchedule(schedule3_, k3, encryptDirection);
        }
    } else if (!isTriple()) {
        MakeSchedule(schedule1_, k1, decryptDirection);
    } else {
        MakeSchedule(schedule3_, k1, decryptDirection);
        MakeSchedule(schedule2_, k2, encryptDirection);
        MakeSchedule(schedule1_, k3, decryptDirection);
    }
    return true;
}

bool cDes::update(bool encrypting, const unsigned char* block)
{
    if (block == nullptr)
        return false;
    unsigned char out[8];
    const bool done = encrypting ? doEncryptBlock(block, out) : doDecryptBlock(block, out);
    if (done)
        append(out, 8);
    orvane::wipe(out, sizeof out);
    return done;
}

bool cDes::final(bool encrypting, const unsigned char* data, int length)
{
    if (length < 0 || length > 8 || (length > 0 && data == nullptr))
        return false;
    unsigned char block[8];
    unsigned char out[8];
    bool done = false;
    if (encrypting) {
        std::memset(block, 8 - length, sizeof block);
        if (length > 0)
            std::memcpy(block, data, static_cast<std::size_t>(length));
        done = doEncryptBlock(block, out);
        if (done)
            append(out, 8);
    } else {
        std::memset(block, 0, sizeof block);
        if (length > 0)
            std::memcpy(block, data, static_cast<std::size_t>(length));
        done = doDecryptBlock(block, out);
        int padding = out[7];
        if (padding > 8)
            padding = 0;
        if (done && padding < 8)
            append(out, 8 - padding);
    }
    orvane::wipe(block, sizeof block);
    orvane::wipe(out, sizeof out);
    return done;
}

void cDes::append(const unsigned char* bytes, int length)
{
    if (collecting_ != nullptr)
        collecting_->insert(collecting_->end(), bytes, bytes + length);
    else
        output_.bytesAppend(bytes, length);
}

// A whole message collects its blocks in one buffer sized for it, then hands
// the result to the output once: growing the output block by block would
// copy the whole of it again for every block.
template <class Blocks>
bool cDes::whole(const unsigned char* data, int length, bool encrypting, Blocks blocks)
{
    output_.bytesFree();
    bool done = data != nullptr && length > 0 && init(encrypting);
    orvane::SecretBytes collected;
    if (done) {
        collected.reserve(static_cast<std::size_t>(length) + 8);
        collecting_ = &collected;
        done = blocks();
        collecting_ = nullptr;
    }
    wipeWorkingState();
    if (done)
        output_ = cBytes(collected.data(), static_cast<int>(collected.size()));
    return done;
}

bool cDes::encrypt(const unsigned char* data, int length)
{
    return whole(data, length, true, [&] {
        int offset = 0;
        bool done = true;
        for (; done && length - offset >= 8; offset += 8)
            done = update(true, data + offset);
        return done && final(true, data + offset, length - offset);
    });
}

bool cDes::decrypt(const unsigned char* data, int length)
{
    return whole(data, length, false, [&] {
        int offset = 0;
        bool done = true;
        for (; done && length - offset > 8; offset += 8)
            done = update(false, data + offset);
        return done && final(false, data + offset, length - offset);
    });
}

bool cDes::doEncryptBlock(const unsigned char* in, unsigned char* out)
{
    if (in == nullptr || out == nullptr)
        return false;
    unsigned char x[8];
    for (int i = 0; i < 8; ++i)
        x[i] = static_cast<unsigned char>(in[i] ^ chain_[i]);
    Do1Block(schedule1_, x, chain_.data());
    if (isTriple()) {
        Do1Block(schedule2_, chain_.data(), x);
        Do1Block(schedule3_, x, chain_.data());
    }
    orvane::wipe(x, sizeof x);
    std::memcpy(out, chain_.data(), 8);
    return true;
}

bool cDes::doDecryptBlock(const unsigned char* in, unsigned char* out)
{
    if (in == nullptr || out == nullptr)
        return false;
    unsigned char previous[8];
    unsigned char y[8];
    std::memcpy(previous, chain_.data(), 8);
    std::memcpy(chain_.data(), in, 8);
    Do1Block(schedule1_, in, y);
    if (isTriple()) {
        unsigned char middle[8];
        Do1Block(schedule2_, y, middle);
        Do1Block(schedule3_, middle, y);
        orvane::wipe(middle, sizeof middle);
    }
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(y[i] ^ previous[i]);
    orvane::wipe(previous, sizeof previous);
    orvane::wipe(y, sizeof y);
    return true;
}

void cDes::MakeSchedule(Schedule& schedule, const unsigned char key[8], DESDirection direction)
{
    const std::uint64_t choice = permute(load(key), kPermutedChoice1, 56, 64);
    std::uint32_t c = static_cast<std::uint32_t>(choice >> 28) & 0xFFFFFFF;
    std::uint32_t d = static_cast<std::uint32_t>(choice) & 0xFFFFFFF;
    for (int round = 0; round < 16; ++round) {
        const int shift = kShifts[round];
        c = ((c << shift) | (c >> (28 - shift))) & 0xFFFFFFF;
        d = ((d << shift) | (d >> (28 - shift))) & 0xFFFFFFF;
        const std::uint64_t roundKey = permute((static_cast<std::uint64_t>(c) << 28) | d, kPermutedChoice2, 48, 56);
        schedule[direction == decryptDirection ? 15 - round : round] = roundKey;
    }
    c = d = 0;
}

void cDes::Do1Block(const Schedule& schedule, const unsigned char in[8], unsigned char out[8])
{
    const SpTables& sp = spTables();
    const std::uint64_t permuted = initialPermutation()(load(in));
    std::uint32_t left = static_cast<std::uint32_t>(permuted >> 32);
    std::uint32_t right = static_cast<std::uint32_t>(permuted);
    for (const std::uint64_t roundKey : schedule) {
        const std::uint32_t next = left ^ feistel(right, roundKey, sp);
        left = right;
        right = next;
    }
    store(finalPermutation()((static_cast<std::uint64_t>(right) << 32) | left), out);
}

int cDes::set_odd_parity(unsigned char* bytes, int length)
{
    for (int i = 0; bytes != nullptr && i < length; ++i) {
        const unsigned char high = bytes[i] & 0xFE;
        bytes[i] = static_cast<unsigned char>(high | (__builtin_parity(high) ? 0 : 1));
    }
    return length;
}

bool cDes::genRandomBytes(int length, unsigned char* buffer)
{
    if (length < 1 || buffer == nullptr)
        return false;
    try {
        orvane::randomBytes(buffer, static_cast<std::size_t>(length));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}
