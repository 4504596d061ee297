/*
 * Encrypts or decrypts one message per call by chaining 8-byte blocks. encrypt and decrypt each
 * hand whole a loop over the blocks; whole empties the output, has init build the schedules and
 * load chain_ from the IV, runs the loop and wipes that working state. Algorithm, key and IV must
 * be set beforehand and outlast the message. Because chain_ links each block to the one before,
 * blocks must pass in message order, the last through final, which adds or removes the padding.
 */
#include "cDes.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include <orvane/DesCore.h>
#include <orvane/Random.h>
#include <orvane/Secret.h>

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

// A null pointer keeps the previous IV, which is zeros until one is set. Chaining alters only
// init's copy in chain_, so a later message starts from the same IV.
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
    // A longer key passes and its extra bytes go unused. With an 8-byte DES key k2 points just
    // past the end and is read only in the triple branches.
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
        // Encryption applies K1 forward, K2 backward, K3 forward, so the inverse starts with K3.
        // The schedules are numbered by order of use, not by key: schedule1_ takes k3 here, and
        // the block routines can run 1, 2, 3 in both directions.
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
    const bool done = (encrypting ? doEncryptBlock(block, out) : doDecryptBlock(block, out)) && append(out, 8);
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
        // The fill value is also the padding count: 5 bytes of data get three bytes of 3, and no
        // data gives a whole block of 8s. encrypt passes 0 to 7 bytes here.
        std::memset(block, 8 - length, sizeof block);
        if (length > 0)
            std::memcpy(block, data, static_cast<std::size_t>(length));
        done = doEncryptBlock(block, out) && append(out, 8);
    } else {
        std::memset(block, 0, sizeof block);
        if (length > 0)
            std::memcpy(block, data, static_cast<std::size_t>(length));
        done = doDecryptBlock(block, out);
        // A last byte of 3 keeps 5 bytes, 8 keeps none and still succeeds, and 200 counts as 0 and
        // keeps all 8.
        int padding = out[7];
        if (padding > 8)
            padding = 0;
        if (done && padding < 8)
            done = append(out, 8 - padding);
    }
    orvane::wipe(block, sizeof block);
    orvane::wipe(out, sizeof out);
    return done;
}

bool cDes::append(const unsigned char* bytes, int length)
{
    // Without a collector, when init, update and final are called directly, blocks go straight to
    // the output.
    if (collecting_ == nullptr)
        return output_.bytesAppend(bytes, length);
    collecting_->insert(collecting_->end(), bytes, bytes + length);
    return true;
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
        // Padding adds at most 8 bytes, as when 16 become 24, so the buffer never has to grow
        // while blocks arrive.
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
        // Strictly greater, so that a full last block is left for final to strip: 16 bytes give
        // one update and then 8 bytes to final. encrypt uses >= because its final block may be
        // empty.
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
    // The result lands in chain_ in both cases, directly for DES and by way of x for triple DES,
    // so the ciphertext is already in place to be mixed into the next block.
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
    // The old chaining block is saved before the incoming ciphertext replaces it, since it is
    // still needed for the XOR below. Writing out last lets in and out be the same buffer.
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

// DES decrypts with the same rounds as it encrypts, taking the round keys in reverse order.
void cDes::MakeSchedule(Schedule& schedule, const unsigned char key[8], DESDirection direction)
{
    orvane::des::makeSchedule(schedule, key);
    if (direction == decryptDirection)
        std::reverse(schedule.begin(), schedule.end());
}

void cDes::Do1Block(const Schedule& schedule, const unsigned char in[8], unsigned char out[8])
{
    orvane::des::storeBlock(orvane::des::cryptBlock(schedule, orvane::des::loadBlock(in)), out);
}

int cDes::set_odd_parity(unsigned char* bytes, int length)
{
    // Parity is counted over the upper seven bits: 0x12 has two set and becomes 0x13, while 0x10
    // has one and stays.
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
