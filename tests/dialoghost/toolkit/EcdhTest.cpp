/*
 * Checks ECDH key agreement in two stages against openssl: the plain shared secret for two curves,
 * then keys derived from it with a single-step KDF. The expected values start from a secret that
 * openssl derives from the same key files, so an error in either stage shows up on its own. The
 * KDF is also called directly to check its block counter and its bounds, and the last test goes
 * through wrong keys, wrong kinds and null arguments.
 */
#include "ToolkitTestSupport.h"

#include "toolkit/QZXCryptNB.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <tuple>

namespace {

using Handle = orvane::test::OwnedHandle;
using orvane::test::hexOf;
using orvane::test::KeyHandle;
using orvane::test::opensslSays;
using orvane::test::OwnedBytes;
using orvane::test::readFileOrThrow;


// "AB:CD:..." as openssl kdf prints it, in lower case without colons.
std::string plainHex(const std::string& printed)
{
    std::string out;
    for (char c : printed) {
        // The filter drops the line end of the print along with the colons. The cast is needed
        // because isxdigit is undefined for negative char values.
        if (std::isxdigit(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}


// Two keys per curve give each derivation a real peer. The RSA pair is there only to be refused.
class ToolkitEcdh : public orvane::test::KeySuite {
protected:
    static void SetUpTestSuite()
    {
        makeKeys({{"a256", "ec:P-256"},
                  {"b256", "ec:P-256"},
                  {"a521", "ec:P-521"},
                  {"b521", "ec:P-521"},
                  {"rsa", "rsa:1024"}});
    }

    // Takes the private half of own and the public half of peer, the same roles as in the toolkit
    // call, and returns raw bytes, not hex.
    static std::string sharedZ(const std::string& own, const std::string& peer)
    {
        return opensslSays({"pkeyutl", "-derive", "-inkey", priv(own), "-peerkey", pub(peer)});
    }
};

TEST_F(ToolkitEcdh, PlainSharedSecretEqualsOpenssl)
{
    // The secret is as long as a field element: 32 bytes for P-256, and 66 for P-521, since 521
    // bits do not fit in 65. The call reports no length, so the caller has to know it.
    for (const auto& [own, peer, size] :
         {std::tuple<std::string, std::string, std::size_t>{"a256", "b256", 32}, {"a521", "b521", 66}}) {
        SCOPED_TRACE(own);
        KeyHandle privateKey(priv(own), true), publicKey(pub(peer), false);
        OwnedBytes out;
        ASSERT_EQ(QZXCrypt_ECDHComputeKey(privateKey, publicKey, nullptr, 0, 0, 0, &out.data), QZX_OK);
        const std::string expected = sharedZ(own, peer);
        ASSERT_EQ(expected.size(), size);
        EXPECT_EQ(hexOf(out.str(size)), hexOf(expected));
    }
}

TEST_F(ToolkitEcdh, DerivedKeysEqualOpensslSskdf)
{
    KeyHandle privateKey(priv("a256"), true), publicKey(pub("b256"), false);
    const std::string z = sharedZ("a256", "b256");
    const std::string info = "\x01\x02partyU partyV";
    // Length 20 is exactly one SHA-1 block, while the others test the cut: 30 is 20 + 10, and 70
    // is 32 + 32 + 6 with SHA-256. Flags 4 and 0x14 both lead to SHA-256.
    const struct {
        uint32_t flags;
        const char* digest;
        uint32_t length;
    } cases[] = {{2, "SHA1", 30}, {2, "SHA1", 20}, {4, "SHA256", 32}, {0x14, "SHA256", 70}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.digest) + " " + std::to_string(c.length));
        OwnedBytes out;
        ASSERT_EQ(QZXCrypt_ECDHComputeKey(privateKey, publicKey, reinterpret_cast<const unsigned char*>(info.data()),
                                          static_cast<uint32_t>(info.size()), c.length, c.flags, &out.data),
                  QZX_OK);
        const std::string expected =
            opensslSays({"kdf", "-keylen", std::to_string(c.length), "-kdfopt", std::string("digest:") + c.digest,
                         "-kdfopt", "hexkey:" + hexOf(z), "-kdfopt", "hexinfo:" + hexOf(info), "SSKDF"});
        EXPECT_EQ(hexOf(out.str(c.length)), plainHex(expected));
    }
    // Empty other info: one block, SHA-256(00 00 00 01 || Z).
    OwnedBytes out;
    ASSERT_EQ(QZXCrypt_ECDHComputeKey(privateKey, publicKey, nullptr, 0, 32, 4, &out.data), QZX_OK);
    unsigned char digest[32];
    const std::string block = std::string("\0\0\0\1", 4) + z;
    ASSERT_EQ(EVP_Digest(block.data(), block.size(), digest, nullptr, EVP_sha256(), nullptr), 1);
    EXPECT_EQ(hexOf(out.str(32)), hexOf(std::string(reinterpret_cast<char*>(digest), 32)));
}

TEST_F(ToolkitEcdh, KdfWritesExactlyTheAskedLength)
{
    const std::string z(32, '\x5A');
    unsigned char out[31];
    // The array is one byte longer than the output asked for, and its last byte keeps 0xEE unless
    // the KDF writes too far.
    std::fill(std::begin(out), std::end(out), 0xEE);
    // SHA-1, 30 bytes: block 1 whole and the first 10 bytes of block 2.
    ASSERT_EQ(
        qzxECDH_KDF_NIST(out, 30, reinterpret_cast<const unsigned char*>(z.data()), z.size(), nullptr, 0, EVP_sha1()),
        1);
    EXPECT_EQ(out[30], 0xEE);
    unsigned char second[20];
    // Each block hashes a four-byte big-endian counter, starting at 1, before the secret. The
    // second block is computed by hand here and compared with the output from byte 20 on, where
    // the first block ends.
    const std::string block2 = std::string("\0\0\0\2", 4) + z;
    ASSERT_EQ(EVP_Digest(block2.data(), block2.size(), second, nullptr, EVP_sha1(), nullptr), 1);
    EXPECT_EQ(hexOf(std::string(reinterpret_cast<char*>(out) + 20, 10)),
              hexOf(std::string(reinterpret_cast<char*>(second), 10)));
    // Nothing asked, nothing written; too much asked, a failure.
    EXPECT_EQ(
        qzxECDH_KDF_NIST(out, 0, reinterpret_cast<const unsigned char*>(z.data()), z.size(), nullptr, 0, EVP_sha1()),
        1);
    EXPECT_EQ(out[30], 0xEE);
    // The buffer has only 31 bytes, so this length must be refused before the first byte is
    // written.
    EXPECT_EQ(qzxECDH_KDF_NIST(out, (std::size_t{1} << 30) + 1, reinterpret_cast<const unsigned char*>(z.data()),
                               z.size(), nullptr, 0, EVP_sha1()),
              0);
}

TEST_F(ToolkitEcdh, RefusesOtherKeysAndKinds)
{
    KeyHandle ecPrivate(priv("a256"), true), ecPublic(pub("b256"), false);
    KeyHandle rsaPrivate(priv("rsa"), true), rsaPublic(pub("rsa"), false);
    OwnedBytes out;
    // A key of the wrong algorithm is QZX_BAD_KEY, while the wrong half of a proper EC pair is
    // QZX_KIND_MISMATCH.
    EXPECT_EQ(QZXCrypt_ECDHComputeKey(rsaPrivate, ecPublic, nullptr, 0, 0, 0, &out.data), QZX_BAD_KEY);
    EXPECT_EQ(QZXCrypt_ECDHComputeKey(ecPrivate, rsaPublic, nullptr, 0, 0, 0, &out.data), QZX_BAD_KEY);
    EXPECT_EQ(QZXCrypt_ECDHComputeKey(ecPublic, ecPublic, nullptr, 0, 0, 0, &out.data), QZX_KIND_MISMATCH);
    EXPECT_EQ(QZXCrypt_ECDHComputeKey(ecPrivate, ecPrivate, nullptr, 0, 0, 0, &out.data), QZX_KIND_MISMATCH);
    EXPECT_EQ(QZXCrypt_ECDHComputeKey(nullptr, ecPublic, nullptr, 0, 0, 0, &out.data), QZX_BAD_ARGUMENT);
    EXPECT_EQ(QZXCrypt_ECDHComputeKey(ecPrivate, nullptr, nullptr, 0, 0, 0, &out.data), QZX_BAD_ARGUMENT);
    EXPECT_EQ(QZXCrypt_ECDHComputeKey(ecPrivate, ecPublic, nullptr, 0, 0, 0, nullptr), QZX_BAD_ARGUMENT);
    // Points on different curves do not combine.
    KeyHandle otherCurve(pub("b521"), false);
    // Both keys are of the right kind and type, so this fails only in the derivation and gets the
    // general code. The null check that follows covers the earlier refusals too, as they share one
    // out.
    EXPECT_EQ(QZXCrypt_ECDHComputeKey(ecPrivate, otherCurve, nullptr, 0, 0, 0, &out.data), QZX_GENERAL);
    EXPECT_EQ(out.data, nullptr);
}

} // namespace
