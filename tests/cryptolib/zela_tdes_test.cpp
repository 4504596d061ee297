// Triple DES through the exports, checked against openssl enc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "api/zela_api.h"
#include "engine/tdes.h"
#include "support/temp_dir.h"
#include "zela_pkcs7_util.h"
#include "zela_test_util.h"

namespace orvane::test {
namespace {

// Encrypts and decrypts through the library's calls and compares the ciphertexts with those
// openssl makes from the same key, IV and text. Results stay in the library behind two getters,
// one for encrypted and one for decrypted text, which the plain calls and the IV variants share.
// The refusal test relies on this to show that failed calls leave both texts as they were. Errors
// are kept in two places, the API's pair and the engine's, and the tests tell them apart. The
// session key test runs in a process of its own because it needs a library that has not drawn a
// key.
const std::string kKey = "0123456789abcdefFEDCBA9876543210ghijklmn"; // 24 bytes used
const std::string kOtherKey = "nmlkjihg0123456789ABCDEFfedcba9876543210";
const std::string kIv = "\x12\x34\x56\x78\x9a\xbc\xde\xf0";
// Built by count, since a literal of NUL characters would end at the first one and give an empty
// string.
const std::string kZeroIv(8, '\0');

class ZelaTdesTest : public ZelaTest {
protected:
    // The session key test has no fixture and makes this call itself.
    void SetUp() override { loadCryptoTables(); }

    // openssl enc's DES-EDE3-CBC ciphertext, in base64.
    std::string opensslEncrypt(const std::string &data, const std::string &iv)
    {
        // openssl gets only the first 24 of the key's 40 characters; equal ciphertexts show that
        // the library ignores the rest. The plaintext file is written while the argument list is
        // built, so it exists before the process starts.
        runChecked({"openssl", "enc", "-des-ede3-cbc", "-K", hexOf(kKey.substr(0, 24)), "-iv", hexOf(iv), "-in",
                    writeFile(dir.file("plain"), data), "-out", dir.file("cipher")});
        return base64(readFileOrThrow(dir.file("cipher")));
    }

    TempDir dir{"orvane-tdes"};
};

TEST_F(ZelaTdesTest, CiphertextsMatchOpensslAndDecryptBack)
{
    // Sizes around the 8-byte block: 7 is padded to 8 bytes, 8 gains a whole padding block and
    // becomes 16, and 9 also becomes 16.
    for (const std::size_t size : {1, 7, 8, 9, 1000}) {
        SCOPED_TRACE(size);
        const std::string data = randomText(size);
        const int length = static_cast<int>(size);
        ASSERT_EQ(0, ZELA_SymEncrypt(ucharsOf(kKey), ucharsOf(data), length));
        // Copied, because SymEncrypt2 below replaces the text behind this getter.
        const std::string ciphertext = ZELA_GetSymEncryptedData();
        EXPECT_EQ(opensslEncrypt(data, kZeroIv), ciphertext);
        // Padded size, then base64 groups rounded up. Size 8 gives 8 + 8 - 0 = 16 bytes, (16 + 2)
        // / 3 = 6 groups and 24 characters.
        EXPECT_EQ(4 * ((size + 8 - size % 8 + 2) / 3), ciphertext.size());

        // A zero IV given explicitly is the same cipher.
        ASSERT_EQ(0, SymEncrypt2(ucharsOf(kKey), ucharsOf(data), ucharsOf(kZeroIv), length));
        EXPECT_EQ(ciphertext, ZELA_GetSymEncryptedData());
        ASSERT_EQ(0, SymEncrypt2(ucharsOf(kKey), ucharsOf(data), ucharsOf(kIv), length));
        const std::string withIv = opensslEncrypt(data, kIv);
        EXPECT_EQ(withIv, ZELA_GetSymEncryptedData());

        // Plaintexts come back as base64.
        ASSERT_EQ(0, ZELA_SymDecrypt(ucharsOf(kKey), ciphertext.c_str()));
        EXPECT_EQ(base64(data), ZELA_GetSymDecryptedData());
        ASSERT_EQ(0, SymDecrypt2(ucharsOf(kKey), withIv.c_str(), ucharsOf(kIv)));
        EXPECT_EQ(base64(data), ZELA_GetSymDecryptedData());
    }
}

TEST_F(ZelaTdesTest, RefusalsKeepTheEarlierResults)
{
    // Seven bytes make one padded block, 12 base64 characters. The case below that keeps 8 of
    // these characters is left with 6 bytes, less than a block.
    ASSERT_EQ(0, ZELA_SymEncrypt(ucharsOf(kKey), ucharsOf(kKey), 7));
    ASSERT_EQ(0, ZELA_SymDecrypt(ucharsOf(kKey), ZELA_GetSymEncryptedData()));
    const std::string encrypted = ZELA_GetSymEncryptedData();
    const std::string decrypted = ZELA_GetSymDecryptedData();
    // A wrong key ends in the padding check of the last block (this key and
    // text are known to fail it); so does a text cut short of a block.
    const struct {
        int code;
        const char *message;
        // Gets the good ciphertext; the cases that need none ignore it. The lambdas capture
        // nothing, so they convert to this plain function pointer.
        int (*call)(const std::string &);
    } cases[] = {
        {0x9024, "no encrypt data!!",
         [](const std::string &) { return ZELA_SymEncrypt(ucharsOf(kKey), ucharsOf(kKey), 0); }},
        {0x9024, "no encrypt data!!", [](const std::string &) { return ZELA_SymEncrypt(ucharsOf(kKey), nullptr, 8); }},
        {0x9024, "no decrypt data!!", [](const std::string &) { return ZELA_SymDecrypt(ucharsOf(kKey), nullptr); }},
        {0x9024, "input para error!!", [](const std::string &) { return ZELA_SymEncrypt(nullptr, ucharsOf(kKey), 8); }},
        {0x900C, "openssl EVP_DecryptFinal_ex error!!",
         [](const std::string &text) { return ZELA_SymDecrypt(ucharsOf(kOtherKey), text.c_str()); }},
        {0x900C, "openssl EVP_DecryptFinal_ex error!!",
         [](const std::string &text) { return ZELA_SymDecrypt(ucharsOf(kKey), text.substr(0, 8).c_str()); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.code, c.call(encrypted));
        EXPECT_EQ(c.code, ZELA_GetErrorCode());
        EXPECT_STREQ(c.message, ZELA_GetErrorMsg());
        EXPECT_EQ(encrypted, ZELA_GetSymEncryptedData());
        EXPECT_EQ(decrypted, ZELA_GetSymDecryptedData());
    }

    // The IV variants report through the engine only.
    ASSERT_EQ(0x9024, ZELA_SymEncrypt(ucharsOf(kKey), nullptr, 8));
    EXPECT_EQ(0x900C, SymDecrypt2(ucharsOf(kOtherKey), encrypted.c_str(), ucharsOf(kZeroIv)));
    EXPECT_EQ(0x900C, getErrorCode());
    EXPECT_EQ(0x9024, ZELA_GetErrorCode());
    EXPECT_STREQ("no encrypt data!!", ZELA_GetErrorMsg());
    // With no data at all the engine call returns 0, and it also clears the 0x900C left by the
    // failed decryption.
    EXPECT_EQ(0, encryptBy3Des(nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(0, getErrorCode());
}

// A fresh library has no session key: none goes out wrapped. The death test
// runs in a new process, where nothing has drawn a key yet.
TEST(ZelaSessionKeyDeathTest, NoKeyIsWrappedBeforeOneIsDrawn)
{
    // In this style the child process runs the test again from its start, so it issues its own
    // certificate before reaching the statement below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestPki pki;
    const IssuedCert cert = pki.issue("Crypt", certSpec("/CN=Crypt", "keyEncipherment,dataEncipherment"));
    const std::string text = fileBase64(cert.certDer);
    // The child reports through its exit status, which is 0 only if both halves held: first the
    // refusal with code, message and null output, then a successful wrap once a key is drawn. The
    // order matters, because drawing the key first would leave nothing to refuse.
    EXPECT_EXIT(
        {
            loadCryptoTables();
            char *out = nullptr;
            const int code = Encrypt3DesKey(text.c_str(), &out);
            const bool refused =
                code == 0x900D && out == nullptr && std::strcmp(getErrMsg(), "no 3DES key error!!") == 0;
            const bool wrapped = generate3DESkey() == 0 && Encrypt3DesKey(text.c_str(), &out) == 0;
            std::free(out);
            std::exit(refused && wrapped ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace orvane::test
