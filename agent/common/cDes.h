#pragma once
// cDes: DES and triple DES (three keys, or two keys with K3 = K1) in CBC
// mode with PKCS#5 padding. One whole message per encrypt or decrypt call;
// the result stays in the object's byte buffer. The key copy, the key
// schedules and the chaining block are wiped when replaced, after every
// call and at destruction.
#include <array>
#include <cstdint>

#include "cBytes.h"
#include <orvane/Secret.h>

#include <orvane/DesCore.h>

class cDes {
public:
    static constexpr std::uint32_t kDes = 0x6601;
    static constexpr std::uint32_t kTripleDes3 = 0x6603;
    static constexpr std::uint32_t kTripleDes2 = 0x6609;

    enum DESDirection : std::uint32_t { encryptDirection = 0x5555, decryptDirection = 0xAAAA };

    // 16 round keys of 48 bits, in the order they are applied.
    using Schedule = orvane::des::Schedule;

    cDes() = default;
    ~cDes();
    cDes(const cDes&) = delete;
    cDes& operator=(const cDes&) = delete;

    // DES unless the identifier is one of the three known ones.
    void setCipherAlgorithm(std::uint32_t algorithm);
    // CBC whatever the argument.
    void setCipherMode(std::uint32_t mode);
    // Keeps a copy of length bytes; an absent key or a length below 1 leaves
    // no key.
    void setCipherKey(const unsigned char* key, int length);
    void setCipherIV(const unsigned char iv[8]);

    // The whole message, padded; false for absent data, a zero length or a
    // missing or short key (the output is then empty).
    bool encrypt(const unsigned char* data, int length);
    // The whole message; the last padding byte decides how much of the last
    // block is dropped (above 8 counts as 0), the other padding bytes are not
    // examined. A partial last block is zero-filled first.
    bool decrypt(const unsigned char* data, int length);

    bool init(bool encrypting);
    bool update(bool encrypting, const unsigned char* block);
    bool final(bool encrypting, const unsigned char* data, int length);
    bool doEncryptBlock(const unsigned char* in, unsigned char* out);
    bool doDecryptBlock(const unsigned char* in, unsigned char* out);

    static void MakeSchedule(Schedule& schedule, const unsigned char key[8], DESDirection direction);
    static void Do1Block(const Schedule& schedule, const unsigned char in[8], unsigned char out[8]);

    // Each byte made odd parity by its lowest bit; returns length.
    static int set_odd_parity(unsigned char* bytes, int length);
    // length bytes from the kernel's random source; false for length < 1 or
    // no buffer.
    static bool genRandomBytes(int length, unsigned char* buffer);

    std::int32_t cipherMode() const { return cipherMode_; }
    std::uint32_t cipherAlgorithm() const { return cipherAlgorithm_; }
    const cBytes& output() const { return output_; }
    const unsigned char* bytesAddr() const { return output_.bytesAddr(); }
    int bytesLength() const { return output_.bytesLength(); }

private:
    int keyLength() const;
    // To the message being collected, else to the output.
    [[nodiscard]] bool append(const unsigned char* bytes, int length);
    template <class Blocks>
    bool whole(const unsigned char* data, int length, bool encrypting, Blocks blocks);
    bool isTriple() const { return cipherAlgorithm_ != kDes; }
    void wipeWorkingState();

    cBytes output_;
    std::int32_t cipherMode_ = 1;
    std::uint32_t cipherAlgorithm_ = kDes;
    cBytes cipherKey_;
    std::array<unsigned char, 8> cipherIV_{};
    Schedule schedule1_{};
    Schedule schedule2_{};
    Schedule schedule3_{};
    std::array<unsigned char, 8> chain_{};
    orvane::SecretBytes* collecting_ = nullptr;
};
