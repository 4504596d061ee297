// cDes against the published DES example and the openssl command line.
#include <gtest/gtest.h>

#include "OpensslCipher.h"
#include "cDes.h"

namespace {

using orvane::test::Bytes;
using orvane::test::fromHex;
using orvane::test::opensslEnc;
using orvane::test::toHex;

// The three 8-byte parts differ from each other. Shorter keys are taken from the front, so the
// first 8 or 16 bytes serve single and two-key DES.
const Bytes kKey24 = fromHex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");

// Each call uses a new cDes, so no key or result carries over from one case to the next. The bytes
// are copied out because the object that owns them ends with the call.
Bytes run(std::uint32_t algorithm, const Bytes& key, const Bytes& data, bool encrypting)
{
    cDes des;
    des.setCipherAlgorithm(algorithm);
    des.setCipherKey(key.data(), static_cast<int>(key.size()));
    const bool done = encrypting ? des.encrypt(data.data(), static_cast<int>(data.size()))
                                 : des.decrypt(data.data(), static_cast<int>(data.size()));
    // This check is not fatal: a refused call is reported and the function still returns whatever
    // bytes the object holds.
    EXPECT_TRUE(done);
    return Bytes(des.bytesAddr(), des.bytesAddr() + des.bytesLength());
}

TEST(cDes, PublishedDesExample)
{
    const Bytes out = run(cDes::kDes, fromHex("133457799BBCDFF1"), fromHex("0123456789ABCDEF"), true);
    // Eight bytes of input fill a block, so padding adds a second one and the output has 16 bytes.
    // The published value covers the first block only.
    ASSERT_EQ(out.size(), 16u);
    EXPECT_EQ(toHex(Bytes(out.begin(), out.begin() + 8)), "85E813540F0AB405");
}

TEST(cDes, EqualsOpensslForEveryAlgorithmAndLength)
{
    struct Algorithm {
        std::uint32_t id;
        const char* cipher;
        std::size_t keyLength;
    };
    const Algorithm algorithms[] = {
        {cDes::kDes, "des-cbc", 8}, {cDes::kTripleDes2, "des-ede-cbc", 16}, {cDes::kTripleDes3, "des-ede3-cbc", 24}};
    for (const Algorithm& algorithm : algorithms) {
        const Bytes key(kKey24.begin(), kKey24.begin() + static_cast<long>(algorithm.keyLength));
        // Lengths 1 to 40 cover each remainder modulo 8 and up to five full blocks, including the
        // exact multiples where a whole block of padding is added.
        for (int length = 1; length <= 40; ++length) {
            Bytes plain(static_cast<std::size_t>(length));
            for (int i = 0; i < length; ++i)
                plain[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 37 + length);
            const Bytes reference = opensslEnc(algorithm.cipher, key, plain);
            // Padding always adds between 1 and 8 bytes: length 7 gives 8 bytes, 8 gives 16 and 40
            // gives 48.
            EXPECT_EQ(reference.size(), static_cast<std::size_t>(length / 8 + 1) * 8);
            EXPECT_EQ(toHex(run(algorithm.id, key, plain, true)), toHex(reference))
                << algorithm.cipher << " " << length;
            // Decryption starts from openssl's output, so an error shared by encrypt and decrypt
            // could not cancel itself out.
            EXPECT_EQ(run(algorithm.id, key, reference, false), plain) << algorithm.cipher << " " << length;
        }
    }
}

TEST(cDes, TripleDesKeyCheckBlockAndTwoEqualKeys)
{
    // Three keys: the first block of 8 zero bytes is the key's check block.
    const Bytes zeros(8, 0);
    const Bytes out = run(cDes::kTripleDes3, kKey24, zeros, true);
    ASSERT_EQ(out.size(), 16u);
    // The reference is made without padding and is a single block, so only the first 8 of the 16
    // bytes are compared.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), opensslEnc("des-ede3-cbc", kKey24, zeros, false, true));

    const Bytes k1 = fromHex("133457799BBCDFF1");
    // With both halves equal, encrypt, decrypt, encrypt undoes its first two steps, and two-key
    // triple DES gives the same result as single DES.
    Bytes twice = k1;
    twice.insert(twice.end(), k1.begin(), k1.end());
    const Bytes message = fromHex("0123456789ABCDEF0011223344");
    EXPECT_EQ(run(cDes::kTripleDes2, twice, message, true), run(cDes::kDes, k1, message, true));
}

TEST(cDes, PaddingAndLenientUnpadding)
{
    const Bytes key = fromHex("133457799BBCDFF1");
    const Bytes seven = fromHex("01020304050607");
    const Bytes out = run(cDes::kDes, key, seven, true);
    ASSERT_EQ(out.size(), 8u);
    // Decrypting with padding kept makes the added byte visible: seven bytes need one more, and
    // its value is 01.
    EXPECT_EQ(toHex(opensslEnc("des-cbc", key, out, true, true)), "0102030405060701");

    // A last byte above 8 counts as no padding: the whole block is kept.
    const Bytes block = fromHex("4142434445464709");
    EXPECT_EQ(run(cDes::kDes, key, opensslEnc("des-cbc", key, block, false, true), false), block);
    // A partial last block is zero-filled before it is decrypted.
    const Bytes plain = opensslEnc("des-cbc", key, fromHex("85E813540F0AB400"), true, true);
    // Repeats the lenient rule for the reference: a last byte from 0 to 8 says how many bytes to
    // drop, and a larger one drops none. The input above ends in 00 because that is what filling
    // the seven-byte input up to a block produces.
    const std::size_t padding = plain[7] > 8 ? 0 : plain[7];
    EXPECT_EQ(run(cDes::kDes, key, fromHex("85E813540F0AB4"), false),
              Bytes(plain.begin(), plain.end() - static_cast<long>(padding)));
}

TEST(cDes, RefusalsAndSettings)
{
    cDes des;
    const unsigned char data[8] = {1};
    EXPECT_FALSE(des.encrypt(data, 8)) << "no key";
    const Bytes shortKey = fromHex("0123456789ABCDEF");
    des.setCipherAlgorithm(cDes::kTripleDes2);
    des.setCipherKey(shortKey.data(), 8);
    // The key length is judged against the algorithm: 8 bytes are too few for two-key DES, which
    // takes 16.
    EXPECT_FALSE(des.encrypt(data, 8)) << "8 bytes for two-key triple DES";
    EXPECT_EQ(des.bytesLength(), 0);
    des.setCipherAlgorithm(0x1234);
    // An unknown algorithm value falls back to single DES. The 8-byte key set earlier now fits,
    // which is why the last encrypt succeeds without a new key.
    EXPECT_EQ(des.cipherAlgorithm(), cDes::kDes);
    des.setCipherMode(7);
    // A mode of 7 is not kept either; the object reports 1.
    EXPECT_EQ(des.cipherMode(), 1);
    EXPECT_FALSE(des.encrypt(data, 0));
    EXPECT_FALSE(des.encrypt(nullptr, 8));
    EXPECT_TRUE(des.encrypt(data, 8));

    unsigned char buffer[4] = {9, 9, 9, 9};
    EXPECT_FALSE(cDes::genRandomBytes(0, buffer));
    // The buffer was filled with 9s beforehand, so unchanged content shows that a count of 0
    // writes nothing.
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{9, 9, 9, 9}));
    EXPECT_FALSE(cDes::genRandomBytes(4, nullptr));
    unsigned char a[24] = {}, b[24] = {};
    EXPECT_TRUE(cDes::genRandomBytes(24, a));
    EXPECT_TRUE(cDes::genRandomBytes(24, b));
    // Two independent draws of 24 bytes agree with a chance of 1 in 2^192, so equal buffers would
    // mean a repeated sequence.
    EXPECT_NE(Bytes(a, a + 24), Bytes(b, b + 24));

    unsigned char parity[] = {0x00, 0x01, 0x02, 0x03, 0xFE, 0xFF};
    EXPECT_EQ(cDes::set_odd_parity(parity, 6), 6);
    // Only the lowest bit changes, and only where the number of one bits is even: 0x03 becomes
    // 0x02 and 0xFF becomes 0xFE, while 0x02 and 0xFE stay as they are.
    EXPECT_EQ(toHex(Bytes(parity, parity + 6)), "01010202FEFE");
}

} // namespace
