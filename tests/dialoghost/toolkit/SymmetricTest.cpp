// Key derivation and symmetric key handles, checked against the openssl
// command line and OpenSSL's EVP interface.
#include "ToolkitTestSupport.h"

#include "support/temp_dir.h"
#include "toolkit/QZCryptASN1.h"
#include "toolkit/QZXCryptInternal.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/ocsp.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using orvane::test::bytesOfHex;
using orvane::test::hexOf;
using orvane::test::opensslSays;
using orvane::test::readFileOrThrow;
using orvane::test::Traces;
using orvane::test::ucharsOf;
using orvane::test::writeFile;

using Handle = orvane::test::OwnedHandle;

// The toolkit takes lengths as int; this keeps the cast in one place.
int size32(const std::string& text)
{
    return static_cast<int>(text.size());
}

// The tests cut their keys and IVs from the front of these, so 32 bytes covers AES-256, the
// longest key in use.
const std::string kKey = bytesOfHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const std::string kIv = bytesOfHex("f0e1d2c3b4a5968778695a4b3c2d1e0ff0e1d2c3b4a5968778695a4b3c2d1e0f");
// Fifty bytes, a multiple of neither 8 nor 16, so padding has work to do: DES output is 56 bytes
// and AES output 64.
const std::string kText = "The quick brown fox jumps over the lazy dog, twice";

// Returns an owning handle, empty when creation failed. The check here is an EXPECT because an
// ASSERT cannot be used in a function that returns a value, so callers assert on the handle before
// using it.
Handle createKey(int algorithm, const std::string& key, const std::string& iv, int flags)
{
    CryptHandle* raw = nullptr;
    const uint32_t result =
        QZXCrypt_CreateKey(algorithm, ucharsOf(key), size32(key), ucharsOf(iv), size32(iv), flags, &raw);
    EXPECT_EQ(result, QZX_OK);
    return Handle(raw);
}

// One whole operation through a key handle, the input fed in two uneven
// pieces; the code of the first step that fails, else 0 with the output.
struct Outcome {
    uint32_t result = QZX_OK;
    // Filled only when every step succeeded, so it stays empty after a failure.
    std::string output;
    std::string tag;
};

// The null IV makes the key's own IV apply. The flags go to both the first and the last step,
// which must agree about padding.
Outcome encrypt(CryptHandle* key, const std::string& in, int flags, const std::string& aad = "", int tagLength = 0)
{
    Outcome run;
    // The spare 64 bytes leave room for a padding block.
    std::vector<unsigned char> out(in.size() + 64);
    int first = 0, second = 0, last = 0;
    // For the 50-byte text the pieces are 16 and 34 bytes; for 15 bytes they are 5 and 10, so
    // neither fills an AES block.
    const std::size_t split = in.size() / 3;
    // Sized before the calls because the final step writes the tag straight into it.
    run.tag.assign(static_cast<std::size_t>(tagLength > 0 ? tagLength : 0), '\0');
    // QZX_OK is zero, so the chain stops at the first step that fails, with that step's code
    // already in run.result. Each step writes where the earlier ones ended, since a cipher may
    // hold bytes back until later.
    if ((run.result = QZXCrypt_EncryptInit(key, nullptr, ucharsOf(aad), size32(aad), flags)) ||
        (run.result = QZXCrypt_EncryptUpdate(key, ucharsOf(in), static_cast<int>(split), out.data(), &first)) ||
        (run.result = QZXCrypt_EncryptUpdate(key, ucharsOf(in) + split, static_cast<int>(in.size() - split),
                                             out.data() + first, &second)) ||
        (run.result = QZXCrypt_EncryptFinal(key, reinterpret_cast<unsigned char*>(run.tag.data()), tagLength,
                                            out.data() + first + second, &last, flags)))
        return run;
    run.output.assign(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(first + second + last));
    return run;
}

// The tag goes in with the first step here, while encryption gives it out at the last.
Outcome decrypt(CryptHandle* key, const std::string& in, int flags, const std::string& aad = "",
                const std::string& tag = "")
{
    Outcome run;
    std::vector<unsigned char> out(in.size() + 64);
    int first = 0, second = 0, last = 0;
    // For 64 bytes the pieces are 33 and 31. The cut falls inside a block, so the handle has to
    // carry bytes over between the updates.
    const std::size_t split = in.size() / 2 + 1;
    if ((run.result =
             QZXCrypt_DecryptInit(key, nullptr, ucharsOf(aad), size32(aad), ucharsOf(tag), size32(tag), flags)) ||
        (run.result = QZXCrypt_DecryptUpdate(key, ucharsOf(in), static_cast<int>(split), out.data(), &first)) ||
        (run.result = QZXCrypt_DecryptUpdate(key, ucharsOf(in) + split, static_cast<int>(in.size() - split),
                                             out.data() + first, &second)) ||
        (run.result = QZXCrypt_DecryptFinal(key, out.data() + first + second, &last, flags)))
        return run;
    run.output.assign(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(first + second + last));
    return run;
}

class ToolkitSymmetric : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Traces written before this point are taken and dropped, so a test that searches them
        // finds only its own.
        QZXCryptInitialize();
        Traces::take();
    }

    // What `openssl enc` makes of the input with the key and IV given in hex.
    std::string opensslEnc(const std::vector<std::string>& options, const std::string& in)
    {
        // Input and output go through files so that binary data passes unchanged. The caller's
        // options come last, which lets a test add -nopad or -d.
        writeFile(dir_.file("in"), in);
        std::vector<std::string> arguments{"enc", "-in", dir_.file("in"), "-out", dir_.file("out")};
        arguments.insert(arguments.end(), options.begin(), options.end());
        opensslSays(arguments);
        return readFileOrThrow(dir_.file("out"));
    }

    orvane::test::TempDir dir_{"toolkit-symmetric"};
};

TEST_F(ToolkitSymmetric, EveryCipherAndModeEqualsOpensslEnc)
{
    // Single DES and RC4 live in OpenSSL 3's legacy provider. Naming a provider stops the default
    // one from loading by itself, so both are named.
    const std::vector<std::string> legacy{"-provider", "legacy", "-provider", "default"};
    // At creation 0x10 selects ECB and 0x20 CBC; with neither the key works in CBC. Algorithms 0
    // and 1 are both single DES, 2 is triple DES with a 24-byte or a two-key 16-byte key, and 5 to
    // 7 are AES by rising key size.
    const struct {
        int algorithm;
        int flags;
        std::size_t keyLength;
        std::size_t ivLength; // 0: no -iv
        const char* name;
        bool legacy;
    } cases[] = {
        {0, 0, 8, 8, "-des-cbc", true},
        {1, 0x20, 8, 8, "-des-cbc", true},
        {0, 0x10, 8, 0, "-des-ecb", true},
        {2, 0, 24, 8, "-des-ede3-cbc", false},
        {2, 0x20, 16, 8, "-des-ede-cbc", false},
        {2, 0x10, 24, 0, "-des-ede3-ecb", false},
        {2, 0x10, 16, 0, "-des-ede-ecb", false},
        {5, 0, 16, 16, "-aes-128-cbc", false},
        {6, 0x20, 24, 16, "-aes-192-cbc", false},
        {7, 0, 32, 16, "-aes-256-cbc", false},
        {5, 0x10, 16, 0, "-aes-128-ecb", false},
        {6, 0x10, 24, 0, "-aes-192-ecb", false},
        {7, 0x10, 32, 0, "-aes-256-ecb", false},
        // An IV shorter than the block without 0x20 is taken as given; the
        // rest of the block is zeros, as openssl pads a short -iv.
        {5, 0, 16, 8, "-aes-128-cbc", false},
    };
    const std::string whole = kText.substr(0, 48); // whole blocks for -nopad
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(c.flags) + " key " + std::to_string(c.keyLength) +
                     " iv " + std::to_string(c.ivLength));
        const std::string key = kKey.substr(0, c.keyLength);
        const std::string iv = kIv.substr(0, c.ivLength);
        Handle handle = createKey(c.algorithm, key, iv, c.flags);
        ASSERT_TRUE(handle);
        std::vector<std::string> options{c.name, "-K", hexOf(key)};
        if (!iv.empty())
            options.insert(options.end(), {"-iv", hexOf(iv)});
        if (c.legacy)
            options.insert(options.end(), legacy.begin(), legacy.end());
        // The same bit has another meaning here: passed to an operation, 0x10 turns padding off,
        // while at creation it chose ECB. All four operations of a row use one handle, so each
        // must start afresh from the key's own IV.
        for (const int padding : {0, 0x10}) {
            const std::string& plain = padding ? whole : kText;
            std::vector<std::string> withPadding = options;
            if (padding)
                withPadding.push_back("-nopad");
            const Outcome sealed = encrypt(handle.get(), plain, padding);
            // Stops here on failure, since the comparisons below would only report an empty
            // output.
            ASSERT_EQ(sealed.result, QZX_OK) << padding;
            EXPECT_EQ(hexOf(sealed.output), hexOf(opensslEnc(withPadding, plain))) << padding;
            const Outcome opened = decrypt(handle.get(), sealed.output, padding);
            ASSERT_EQ(opened.result, QZX_OK) << padding;
            EXPECT_EQ(opened.output, plain) << padding;
        }
    }
}

TEST_F(ToolkitSymmetric, Rc4EqualsOpensslEnc)
{
    const std::string key = kKey.substr(0, 16);
    for (const int flags : {0, 0x10, 0x20, 0x30}) { // the mode bits mean nothing to RC4
        // RC4 is a stream cipher and takes no IV, so an empty one is passed.
        Handle handle = createKey(4, key, "", flags);
        ASSERT_TRUE(handle);
        const Outcome sealed = encrypt(handle.get(), kText, 0);
        ASSERT_EQ(sealed.result, QZX_OK);
        EXPECT_EQ(sealed.output,
                  opensslEnc({"-rc4", "-K", hexOf(key), "-provider", "legacy", "-provider", "default"}, kText));
        EXPECT_EQ(decrypt(handle.get(), sealed.output, 0).output, kText);
    }
}

TEST_F(ToolkitSymmetric, CreationRefusals)
{
    const std::string aes = kKey.substr(0, 16);
    // Each row breaks one rule. The mode flags exclude one another: 0x30 is ECB with CBC, 0xA0 is
    // GCM with CBC and 0x90 is GCM with ECB. Algorithm 3 has an error code of its own, while
    // numbers outside the range count as bad arguments.
    const struct {
        const char* what;
        int algorithm;
        std::string key;
        std::string iv;
        int flags;
        uint32_t result;
    } cases[] = {
        {"algorithm 3", 3, aes, kIv.substr(0, 16), 0, QZX_NO_ALGORITHM},
        {"algorithm 8", 8, aes, kIv.substr(0, 16), 0, QZX_BAD_ARGUMENT},
        {"negative algorithm", -1, aes, kIv.substr(0, 16), 0, QZX_BAD_ARGUMENT},
        {"ECB and CBC", 5, aes, kIv.substr(0, 16), 0x30, QZX_BAD_ARGUMENT},
        {"GCM and CBC", 5, aes, kIv.substr(0, 12), 0xA0, QZX_BAD_ARGUMENT},
        {"GCM and ECB", 7, kKey, kIv.substr(0, 12), 0x90, QZX_BAD_ARGUMENT},
        {"CBC flag with a short IV", 5, aes, kIv.substr(0, 8), 0x20, QZX_BAD_ARGUMENT},
        {"IV over 32 bytes", 5, aes, kIv + "x", 0, QZX_BAD_ARGUMENT},
        {"AES-256 with 16 key bytes", 7, aes, kIv.substr(0, 16), 0, QZX_BAD_ARGUMENT},
        {"DES with 16 key bytes", 0, aes, kIv.substr(0, 8), 0, QZX_BAD_ARGUMENT},
        {"triple DES with 8 key bytes", 2, kKey.substr(0, 8), kIv.substr(0, 8), 0, QZX_BAD_ARGUMENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CryptHandle* raw = nullptr;
        EXPECT_EQ(QZXCrypt_CreateKey(c.algorithm, ucharsOf(c.key), size32(c.key), ucharsOf(c.iv), size32(c.iv), c.flags,
                                     &raw),
                  c.result);
        // A refusal leaves the caller's pointer as it was, so there is nothing to free.
        EXPECT_EQ(raw, nullptr);
    }
    // The arguments are otherwise good: first only the place for the result is missing, then only
    // the key bytes.
    EXPECT_EQ(QZXCrypt_CreateKey(5, ucharsOf(aes), 16, ucharsOf(kIv), 16, 0, nullptr), QZX_BAD_ARGUMENT);
    CryptHandle* raw = nullptr;
    EXPECT_EQ(QZXCrypt_CreateKey(5, nullptr, 16, ucharsOf(kIv), 16, 0, &raw), QZX_BAD_ARGUMENT);
}

TEST_F(ToolkitSymmetric, IvGivenAtInitTakesThePlaceOfTheKeysOwn)
{
    const std::string key = kKey.substr(0, 16);
    Handle handle = createKey(5, key, kIv.substr(0, 16), 0);
    ASSERT_TRUE(handle);
    const std::string other = kIv.substr(16, 16);
    // Sixteen spare bytes are enough: 50 bytes of text pad to 64, and the buffer holds 66.
    std::vector<unsigned char> out(kText.size() + 16);
    int written = 0, last = 0;
    // The three steps are called directly because the encrypt helper passes a null IV.
    ASSERT_EQ(QZXCrypt_EncryptInit(handle.get(), ucharsOf(other), nullptr, 0, 0), QZX_OK);
    ASSERT_EQ(QZXCrypt_EncryptUpdate(handle.get(), ucharsOf(kText), size32(kText), out.data(), &written), QZX_OK);
    // Outside GCM there is no tag, so its pointer is null and its length 0.
    ASSERT_EQ(QZXCrypt_EncryptFinal(handle.get(), nullptr, 0, out.data() + written, &last, 0), QZX_OK);
    const std::string sealed(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(written + last));
    EXPECT_EQ(sealed, opensslEnc({"-aes-128-cbc", "-K", hexOf(key), "-iv", hexOf(other)}, kText));
    // The next operation without an IV uses the key's own again.
    EXPECT_EQ(encrypt(handle.get(), kText, 0).output,
              opensslEnc({"-aes-128-cbc", "-K", hexOf(key), "-iv", hexOf(kIv.substr(0, 16))}, kText));
}

TEST_F(ToolkitSymmetric, NoPaddingRefusesAPartialBlockAtTheFinalStep)
{
    Handle handle = createKey(5, kKey.substr(0, 16), kIv.substr(0, 16), 0);
    ASSERT_TRUE(handle);
    // Fifteen bytes are one short of an AES block. With padding off both directions call this a
    // bad argument, not a failed decryption.
    EXPECT_EQ(encrypt(handle.get(), kText.substr(0, 15), 0x10).result, QZX_BAD_ARGUMENT);
    EXPECT_EQ(decrypt(handle.get(), kText.substr(0, 15), 0x10).result, QZX_BAD_ARGUMENT);
    // The handle stays usable for the next operation.
    EXPECT_EQ(encrypt(handle.get(), kText.substr(0, 16), 0x10).result, QZX_OK);
    // With padding a wrong last block fails the decryption's final step.
    const Outcome sealed = encrypt(handle.get(), kText, 0);
    std::string damaged = sealed.output;
    // In CBC a changed ciphertext byte garbles its whole block, here the last one with the
    // padding. Key, IV and text are fixed, so the result is the same on each run.
    damaged.back() = static_cast<char>(damaged.back() ^ 0x55);
    EXPECT_EQ(decrypt(handle.get(), damaged, 0).result, QZX_DECRYPT_FAILED);
    // The trace names the step, which the code returned by the helper does not show.
    EXPECT_NE(Traces::take().find("QZXCrypt_DecryptFinal DecryptFinal failed"), std::string::npos);
}

// AES-256-GCM straight through EVP: ciphertext and tag.
Outcome evpGcm(bool seal, const std::string& key, const std::string& iv, const std::string& aad, const std::string& in,
               std::string tag = "")
{
    // An independent reference: nothing of the toolkit's cipher code runs here, so agreement is
    // not the toolkit agreeing with itself.
    Outcome run;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    std::vector<unsigned char> out(in.size() + 16);
    int length = 0, last = 0;
    // The order is required: first the cipher, then the IV length, and only then the key and IV,
    // which are read by that length. The -1 keeps the direction already chosen, and a null output
    // buffer marks the data as additional authenticated data.
    bool ok = EVP_CipherInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, seal ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, size32(iv), nullptr) == 1 &&
              EVP_CipherInit_ex(context, nullptr, nullptr, ucharsOf(key), ucharsOf(iv), -1) == 1 &&
              EVP_CipherUpdate(context, nullptr, &length, ucharsOf(aad), size32(aad)) == 1 &&
              EVP_CipherUpdate(context, out.data(), &length, ucharsOf(in), size32(in)) == 1;
    // When opening, the expected tag must be set before the final call, which checks it. When
    // sealing, the tag exists only after that call.
    if (ok && !seal)
        ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, size32(tag), tag.data()) == 1;
    ok = ok && EVP_CipherFinal_ex(context, out.data() + length, &last) == 1;
    if (ok && seal) {
        run.tag.assign(16, '\0');
        ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, run.tag.data()) == 1;
    }
    EVP_CIPHER_CTX_free(context);
    run.result = ok ? QZX_OK : QZX_GENERAL;
    // The data update overwrote the length reported for the authenticated data, so the sum counts
    // only cipher output.
    run.output.assign(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(length + last));
    return run;
}

TEST_F(ToolkitSymmetric, GcmRoundTripsAndSpeaksWithEvp)
{
    // Twelve bytes is the usual GCM IV length; the next sixteen bytes of the constant serve as
    // authenticated data.
    const std::string iv = kIv.substr(0, 12);
    const std::string aad = kIv.substr(12, 16);
    // GCM is chosen by 0x80 at creation; the operations on this handle then pass flags of 0.
    Handle handle = createKey(7, kKey, iv, 0x80);
    ASSERT_TRUE(handle);
    const Outcome sealed = encrypt(handle.get(), kText, 0, aad, 16);
    ASSERT_EQ(sealed.result, QZX_OK);
    const Outcome reference = evpGcm(true, kKey, iv, aad, kText);
    EXPECT_EQ(sealed.output, reference.output);
    EXPECT_EQ(sealed.tag, reference.tag);
    std::string tagHex = hexOf(sealed.tag);
    // The trace prints the tag in upper case, while hexOf gives lower case.
    std::transform(tagHex.begin(), tagHex.end(), tagHex.begin(), ::toupper);
    EXPECT_NE(Traces::take().find("rtag 16 " + tagHex), std::string::npos);

    const Outcome opened = decrypt(handle.get(), sealed.output, 0, aad, sealed.tag);
    ASSERT_EQ(opened.result, QZX_OK);
    EXPECT_EQ(opened.output, kText);
    // Together with the comparison above this covers both directions: EVP produces the same bytes
    // and also opens what the toolkit sealed.
    EXPECT_EQ(evpGcm(false, kKey, iv, aad, sealed.output, sealed.tag).output, kText);

    std::string altered = sealed.tag;
    // A single flipped bit is enough to be refused.
    altered[5] = static_cast<char>(altered[5] ^ 1);
    EXPECT_EQ(decrypt(handle.get(), sealed.output, 0, aad, altered).result, QZX_DECRYPT_FAILED);
    // The ciphertext and tag are right and the authenticated data has the right length; only its
    // content differs.
    EXPECT_EQ(decrypt(handle.get(), sealed.output, 0, kText.substr(0, 16), sealed.tag).result, QZX_DECRYPT_FAILED);
    // The handle takes a new operation after the failure.
    EXPECT_EQ(decrypt(handle.get(), sealed.output, 0, aad, sealed.tag).output, kText);
}

TEST_F(ToolkitSymmetric, GcmTagOverSixteenBytesIsRefusedAndNothingCopied)
{
    Handle handle = createKey(5, kKey.substr(0, 16), kIv.substr(0, 12), 0x80);
    ASSERT_TRUE(handle);
    std::vector<unsigned char> out(64);
    int length = 0;
    unsigned char tag[17];
    // The fill makes a write visible. A count of 17 below shows that not even the first sixteen
    // bytes were copied before the refusal.
    std::fill(std::begin(tag), std::end(tag), 0xEE);
    ASSERT_EQ(QZXCrypt_EncryptInit(handle.get(), nullptr, nullptr, 0, 0), QZX_OK);
    ASSERT_EQ(QZXCrypt_EncryptUpdate(handle.get(), ucharsOf(kText), 20, out.data(), &length), QZX_OK);
    // The length is read for the output offset before the call stores a new value in it.
    EXPECT_EQ(QZXCrypt_EncryptFinal(handle.get(), tag, 17, out.data() + length, &length, 0), QZX_BAD_ARGUMENT);
    EXPECT_EQ(std::count(std::begin(tag), std::end(tag), 0xEE), 17);
    // A short tag is the leading bytes of the full one.
    const Outcome full = encrypt(handle.get(), kText, 0, "", 16);
    // The key, IV and text are the same as for the full tag, so the two can be compared byte by
    // byte.
    const Outcome shortTag = encrypt(handle.get(), kText, 0, "", 8);
    EXPECT_EQ(shortTag.tag, full.tag.substr(0, 8));
}

TEST_F(ToolkitSymmetric, OperationsTakeOnlySymmetricKeyHandles)
{
    CryptHandle* digest = nullptr;
    ASSERT_EQ(QZXCrypt_HashInit(&digest, 4), QZX_OK);
    Handle hash(digest);
    CryptHandle* raw = nullptr;
    // A digest handle and an OCSP request handle are both valid, just not keys. The refusal must
    // therefore come from the handle's kind and not from a missing handle.
    ASSERT_EQ(
        qzxCryptCreateHandle(&raw, QZX_KIND_OCSP_REQUEST, OCSP_REQUEST_new(), qzxCryptASN1OCSPRequestMethod(), nullptr),
        QZX_OK);
    Handle request(raw);
    unsigned char out[64];
    int length = 0;
    // Drops what making the two handles may have traced.
    Traces::take();
    for (CryptHandle* other : {hash.get(), request.get()}) {
        EXPECT_EQ(QZXCrypt_EncryptInit(other, nullptr, nullptr, 0, 0), QZX_KIND_MISMATCH);
        EXPECT_EQ(QZXCrypt_DecryptUpdate(other, out, 8, out, &length), QZX_KIND_MISMATCH);
        EXPECT_EQ(QZXCrypt_EncryptFinal(other, nullptr, 0, out, &length, 0), QZX_KIND_MISMATCH);
    }
    // A null handle is a bad argument, a different code from the one for a wrong kind.
    EXPECT_EQ(QZXCrypt_DecryptInit(nullptr, nullptr, nullptr, 0, nullptr, 0, 0), QZX_BAD_ARGUMENT);
    EXPECT_EQ(QZXCrypt_DecryptFinal(nullptr, out, &length, 0), QZX_BAD_ARGUMENT);
    // Taken once and kept, since both searches need the same text.
    const std::string traces = Traces::take();
    EXPECT_NE(traces.find("QZXCrypt_EncryptInit hKey type mismatch"), std::string::npos) << traces;
    EXPECT_NE(traces.find("QZXCrypt_DecryptInit hKey is NULL"), std::string::npos) << traces;
}

TEST_F(ToolkitSymmetric, Pbkdf2KeyAndIvEqualOpensslKdf)
{
    const std::string salt = bytesOfHex("a1b2c3d4e5f60718");
    // Flags 0x000 and 0x200 both give PBKDF2 with SHA-1. The last row wants 1140 bytes, which is
    // 57 blocks of 20, and so checks output far longer than one digest.
    const struct {
        int flags;
        int keyLength;
        int ivLength;
        int iterations;
    } cases[] = {{0x000, 16, 16, 2048}, {0x200, 24, 8, 1}, {0x000, 1100, 40, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyLength);
        std::string key(static_cast<std::size_t>(c.keyLength), '\0');
        std::string iv(static_cast<std::size_t>(c.ivLength), '\0');
        // A password length of -1 means the text up to its terminating null; the reference gets
        // the same eleven characters.
        ASSERT_EQ(QZXCrypt_ByteToKey("pass phrase", -1, ucharsOf(salt), size32(salt), c.iterations, c.flags,
                                     reinterpret_cast<unsigned char*>(key.data()), c.keyLength,
                                     reinterpret_cast<unsigned char*>(iv.data()), c.ivLength),
                  QZX_OK);
        // The key and IV are cut from one derived stream, the key first, so openssl is asked for
        // their combined length.
        const std::string derived =
            bytesOfHex(opensslSays({"kdf", "-keylen", std::to_string(c.keyLength + c.ivLength), "-kdfopt",
                                    "digest:SHA1", "-kdfopt", "pass:pass phrase", "-kdfopt", "hexsalt:" + hexOf(salt),
                                    "-kdfopt", "iter:" + std::to_string(c.iterations), "PBKDF2"}));
        EXPECT_EQ(hexOf(key + iv), hexOf(derived));
    }
    // OpenSSL 3 refuses a count of 0; it runs one round, as 1 does.
    unsigned char zero[20], one[20];
    // A null IV buffer with length 0 asks for the key alone.
    ASSERT_EQ(PKCS5_PBKDF2_gen_keyiv("pw", 2, ucharsOf(salt), 8, 0, zero, 20, nullptr, 0), QZX_OK);
    ASSERT_EQ(PKCS5_PBKDF2_gen_keyiv("pw", 2, ucharsOf(salt), 8, 1, one, 20, nullptr, 0), QZX_OK);
    EXPECT_EQ(std::string(zero, zero + 20), std::string(one, one + 20));
}

TEST_F(ToolkitSymmetric, GeneratedKeyEncryptsAsOpensslEncWithPbkdf2)
{
    const std::string salt = bytesOfHex("0102030405060708");
    CryptHandle* raw = nullptr;
    // AES-256 in CBC needs 32 key bytes and 16 IV bytes, so the derivation has to give 48. The
    // flags of 0 choose PBKDF2 here as well.
    ASSERT_EQ(QZXCrypt_GenerateKey(7, "secret", ucharsOf(salt), 8, 2048, 0, &raw), QZX_OK);
    Handle handle(raw);
    const Outcome sealed = encrypt(handle.get(), kText, 0);
    ASSERT_EQ(sealed.result, QZX_OK);
    // openssl enc also takes its IV from the bytes after the key. SHA-1 has to be named because
    // the command's own default digest is another.
    const std::string reference = opensslEnc(
        {"-aes-256-cbc", "-pbkdf2", "-iter", "2048", "-md", "sha1", "-S", hexOf(salt), "-pass", "pass:secret"}, kText);
    EXPECT_EQ(hexOf(sealed.output), hexOf(reference));
}

TEST_F(ToolkitSymmetric, Pbkdf1EqualsHashingByHand)
{
    const std::string salt = "saltsalt";
    const std::string pass = "pass phrase";
    // D1 = H(pass || salt), then D = H(D) until the count is reached.
    const auto byHand = [&](const char* digest, int rounds) {
        // The file named block holds the input of the next round, at first the password with the
        // salt behind it.
        writeFile(dir_.file("block"), pass + salt);
        // A count of 0 still runs one round, so the first two cases expect equal results.
        for (int round = 0; round < std::max(rounds, 1); ++round) {
            // The digest goes to a second file so that the command does not write over the input
            // it is reading.
            opensslSays({"dgst", std::string("-") + digest, "-binary", "-out", dir_.file("next"), dir_.file("block")});
            writeFile(dir_.file("block"), readFileOrThrow(dir_.file("next")));
        }
        return readFileOrThrow(dir_.file("block"));
    };
    // 0x100 selects this derivation and the last digit the digest: 0 and 2 are SHA-1, 1 is MD5,
    // and 3 to 6 are SHA-224 to SHA-512. Key and IV together must fit in one digest; most rows
    // fill it exactly, such as 16 + 4 = 20 for SHA-1.
    const struct {
        int flags;
        const char* digest;
        int keyLength;
        int ivLength;
        int iterations;
    } cases[] = {
        {0x100, "sha1", 8, 8, 0},     {0x100, "sha1", 8, 8, 1},     {0x102, "sha1", 16, 4, 5},
        {0x101, "md5", 8, 8, 2},      {0x103, "sha224", 20, 8, 3},  {0x104, "sha256", 24, 8, 4},
        {0x105, "sha384", 32, 16, 2}, {0x106, "sha512", 32, 32, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.digest) + " " + std::to_string(c.iterations));
        std::string key(static_cast<std::size_t>(c.keyLength), '\0');
        std::string iv(static_cast<std::size_t>(c.ivLength), '\0');
        ASSERT_EQ(QZXCrypt_ByteToKey(pass.c_str(), size32(pass), ucharsOf(salt), size32(salt), c.iterations, c.flags,
                                     reinterpret_cast<unsigned char*>(key.data()), c.keyLength,
                                     reinterpret_cast<unsigned char*>(iv.data()), c.ivLength),
                  QZX_OK);
        // The first two cases use 16 of SHA-1's 20 bytes, so the digest is cut to the length asked
        // for.
        EXPECT_EQ(hexOf(key + iv), hexOf(byHand(c.digest, c.iterations).substr(0, key.size() + iv.size())));
    }
}

TEST_F(ToolkitSymmetric, DerivationRefusals)
{
    unsigned char key[64], iv[64];
    // Key and IV of 24 + 8 = 32 bytes exceed SHA-1's 20. Selector 7 lies one past the last digest,
    // 6, and neither 0x300 nor 0xF00 names a derivation.
    const struct {
        const char* what;
        int flags;
        int keyLength;
        int ivLength;
    } cases[] = {
        {"key and IV longer than SHA-1", 0x100, 24, 8},
        {"digest selector 7", 0x107, 8, 8},
        {"derivation 0x300", 0x300, 8, 8},
        {"derivation 0xF00", 0xF00, 8, 8},
        {"negative key length", 0x000, -1, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(QZXCrypt_ByteToKey("pw", -1, nullptr, 0, 1, c.flags, key, c.keyLength, iv, c.ivLength),
                  QZX_BAD_ARGUMENT);
    }
    // Triple DES wants 24 + 8 bytes: SHA-1 cannot give them, SHA-256 can.
    CryptHandle* raw = nullptr;
    EXPECT_EQ(QZXCrypt_GenerateKey(2, "pw", nullptr, 0, 1, 0x100, &raw), QZX_BAD_ARGUMENT);
    EXPECT_EQ(raw, nullptr);
    // Only the digest selector changed, so the missing salt was not what caused the refusal above.
    // SHA-256 gives exactly the 32 bytes needed.
    ASSERT_EQ(QZXCrypt_GenerateKey(2, "pw", nullptr, 0, 1, 0x104, &raw), QZX_OK);
    QZXCryptFreeHandle(raw);
}

TEST_F(ToolkitSymmetric, OneCallDesEqualsOpensslEnc)
{
    const std::string iv = kIv.substr(0, 8);
    // The call allocates the output, so it is copied into a string and then released with the
    // toolkit's own free routine.
    const auto run = [&](int cbc, const std::string& key, const std::string& in, int direction) {
        unsigned char* out = nullptr;
        int length = 0;
        EXPECT_EQ(QZXCrypt_DESEncrypt(cbc, ucharsOf(key), size32(key), ucharsOf(iv), 8, ucharsOf(in), size32(in), &out,
                                      &length, direction),
                  QZX_OK);
        std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
        QZCryptMemFree(out);
        return result;
    };
    const std::vector<std::string> legacy{"-provider", "legacy", "-provider", "default"};
    // The cbc switch counts only for an 8-byte key. Longer keys run triple DES in CBC even when it
    // is 0, and a 32-byte key works as its first 24 bytes.
    const struct {
        int cbc;
        std::size_t keyLength;
        const char* name;
    } cases[] = {{1, 8, "-des-cbc"}, {0, 8, "-des-ecb"}, {1, 24, "-des-ede3-cbc"}, {0, 32, "-des-ede3-cbc"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = kKey.substr(0, c.keyLength);
        // Cutting to 24 bytes leaves the shorter keys whole. The IV is passed for ECB too, where
        // it has no effect.
        std::vector<std::string> options{c.name, "-K", hexOf(key.substr(0, 24)), "-iv", hexOf(iv)};
        options.insert(options.end(), legacy.begin(), legacy.end());
        // Eight bytes become sixteen, and come back with the padding block.
        const std::string eight = kText.substr(0, 8);
        const std::string sealed = run(c.cbc, key, eight, 1);
        EXPECT_EQ(hexOf(sealed), hexOf(opensslEnc(options, eight)));
        // Decryption here does not strip the padding, so sixteen bytes come back, the last eight
        // each holding 8.
        EXPECT_EQ(run(c.cbc, key, sealed, 0), eight + std::string(8, '\x08'));
        EXPECT_EQ(hexOf(run(c.cbc, key, kText, 1)), hexOf(opensslEnc(options, kText)));
        // A trailing partial block is completed with zero bytes.
        const std::string twelve = kText.substr(0, 12);
        // Added only after the encryption comparisons, which use the same options. Without -nopad
        // openssl would check the padding of a block that was never a real ciphertext.
        options.push_back("-d");
        options.push_back("-nopad");
        EXPECT_EQ(hexOf(run(c.cbc, key, twelve, 0)), hexOf(opensslEnc(options, twelve + std::string(4, '\0'))));
    }
    unsigned char* out = nullptr;
    int length = 0;
    // Sixteen bytes are refused here, although a triple DES key handle accepts them.
    for (const int keyLength : {16, 7, 0}) {
        SCOPED_TRACE(keyLength);
        EXPECT_EQ(
            QZXCrypt_DESEncrypt(1, ucharsOf(kKey), keyLength, ucharsOf(iv), 8, ucharsOf(kText), 8, &out, &length, 1),
            QZX_BAD_ARGUMENT);
    }
    // The direction is 1 to encrypt and 0 to decrypt; another value is refused even when the rest
    // is right.
    EXPECT_EQ(QZXCrypt_DESEncrypt(1, ucharsOf(kKey), 8, ucharsOf(iv), 8, ucharsOf(kText), 8, &out, &length, 2),
              QZX_BAD_ARGUMENT);
    // None of the refused calls set the output, so there is nothing to release.
    EXPECT_EQ(out, nullptr);
}

} // namespace
