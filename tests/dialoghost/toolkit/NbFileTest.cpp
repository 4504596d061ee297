#include "ToolkitTestSupport.h"

#include "toolkit/QZXCryptNB.h"

#include "support/nb_files.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include "orvane/OpenSslPtr.h"
#include "orvane/Random.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using orvane::test::derElement;
using orvane::test::nbCertificateFile;
using orvane::test::nbEncryptKey;
using orvane::test::nbSecureUserFile;
using Handle = orvane::test::OwnedHandle;
using orvane::test::hexOf;
using orvane::test::opensslSays;
using orvane::test::OwnedBytes;
using orvane::test::readFileOrThrow;
using orvane::test::writeFile;

constexpr uint32_t kWalkFailed = 0xFFFFFFFF;

const unsigned char* bytes(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}
uint32_t size32(const std::string& text)
{
    return static_cast<uint32_t>(text.size());
}


// ---- the bounded header walk ----

TEST(ToolkitNbWalk, HeaderReaderStaysWithinItsLimit)
{
    const struct {
        std::string header;
        long limit;
        int flags;
        long length;
        int tag;
    } cases[] = {
        {std::string("\x30\x82\x01\x00", 4), 4, kQzxHeaderError, 0, 0}, // no byte after the length
        {std::string("\x30\x82\x01\x00\x00", 5), 5, kQzxConstructed, 256, 16},
        {std::string("\x02\x01\x05", 3), 3, 0, 1, 2},
        {std::string("\x30\x80\x00", 3), 3, kQzxConstructed | kQzxIndefinite, 0, 16},
        {std::string("\x1F\x81\x00\x05\x00", 5), 5, 0, 5, 128}, // high tag number
        {std::string("\x1F\x81", 2), 2, kQzxHeaderError, 0, 0},
        {std::string("\x30", 1), 1, kQzxHeaderError, 0, 0},
        {std::string("\x30\x00", 2), 0, kQzxHeaderError, 0, 0},
        {std::string("\x04\x88\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00", 11), 11, kQzxHeaderError, 0, 0}, // too long
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hexOf(c.header) + " limit " + std::to_string(c.limit));
        const unsigned char* cursor = bytes(c.header);
        long length = 0;
        int tag = 0, cls = 0;
        EXPECT_EQ(qzxASN1_get_object(&cursor, &length, &tag, &cls, c.limit), c.flags);
        if (c.flags & kQzxHeaderError) {
            EXPECT_EQ(cursor, bytes(c.header)); // stays on failure
            continue;
        }
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(tag, c.tag);
    }
}

TEST(ToolkitNbWalk, CheckAcceptsExpectedTagsAndRefusesOverruns)
{
    const std::string context0("\xA0\x00", 2), integer("\x02\x01\x05", 3), set("\x31\x00", 2),
        overrun("\x30\x05\x02\x01", 4);
    const struct {
        const std::string& element;
        int expected;
        int result;
    } cases[] = {{context0, kNbAnyTag, 0}, {integer, kNbAnyTag, 0}, {set, 16, -1}, {overrun, 16, -1}};
    for (const auto& c : cases) {
        const unsigned char* cursor = bytes(c.element);
        long length = -1;
        EXPECT_EQ(checkNBFormat(&cursor, static_cast<long>(c.element.size()), c.expected, 1, &length), c.result)
            << hexOf(c.element);
        EXPECT_EQ(cursor, c.result == 0 ? bytes(c.element) + c.element.size() : bytes(c.element));
    }
    // Entering stops at the contents; skipping moves past them.
    const unsigned char* cursor = bytes(integer);
    long length = 0;
    ASSERT_EQ(checkNBFormat(&cursor, 3, 2, 0, &length), 0);
    EXPECT_EQ(cursor, bytes(integer) + 2);
    EXPECT_EQ(length, 1);
}

// ---- the toolkit's DES against OpenSSL ----

TEST(ToolkitNbDes, TwoKeyCbcDecryptionMatchesOpenssl)
{
    orvane::test::TempDir dir("nbdes");
    std::string key(16, '\0'), iv(8, '\0'), cipher(64, '\0');
    orvane::randomBytes(key.data(), key.size());
    orvane::randomBytes(iv.data(), iv.size());
    orvane::randomBytes(cipher.data(), cipher.size());
    writeFile(dir.file("cipher.bin"), cipher);
    const struct {
        std::string key;
        std::vector<std::string> openssl;
    } cases[] = {
        {key, {"enc", "-d", "-des-ede-cbc", "-nopad", "-K", hexOf(key), "-iv", hexOf(iv)}},
        // K1 = K2 is single DES.
        {key.substr(0, 8) + key.substr(0, 8),
         {"enc", "-d", "-des-cbc", "-nopad", "-K", hexOf(key.substr(0, 8)), "-iv", hexOf(iv), "-provider", "legacy",
          "-provider", "default"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.openssl;
        args.insert(args.end(), {"-in", dir.file("cipher.bin")});
        const std::string expected = opensslSays(args);
        std::string plain(cipher.size(), '\0');
        std::string chain = iv;
        EXPECT_EQ(cbc_decrypt_2k(bytes(c.key), reinterpret_cast<unsigned char*>(chain.data()),
                                 reinterpret_cast<unsigned char*>(plain.data()), bytes(cipher), cipher.size()),
                  0);
        EXPECT_EQ(hexOf(plain), hexOf(expected)) << c.openssl[2];
        EXPECT_EQ(chain, cipher.substr(cipher.size() - 8)); // the last encrypted block
    }
}

// ---- NB files ----

using KeyPtr = orvane::OsslPtr<EVP_PKEY, EVP_PKEY_free>;
using BnPtr = orvane::OsslPtr<BIGNUM, BN_free>;


// SEQUENCE { INTEGER 0, INTEGER n, INTEGER p, INTEGER q } of an RSA key.
std::string nbPlainKey(const std::string& keyPath)
{
    orvane::OsslPtr<BIO, BIO_free> bio(BIO_new_file(keyPath.c_str(), "r"));
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    std::string body = derElement(0x02, std::string(1, '\0'));
    for (const char* name : {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2}) {
        BIGNUM* raw = nullptr;
        EXPECT_EQ(EVP_PKEY_get_bn_param(key.get(), name, &raw), 1);
        BnPtr number(raw);
        std::string value(static_cast<std::size_t>(BN_num_bytes(number.get())) + 1, '\0');
        BN_bn2bin(number.get(), reinterpret_cast<unsigned char*>(value.data()) + 1);
        if (!(static_cast<unsigned char>(value[1]) & 0x80))
            value.erase(0, 1);
        body += derElement(0x02, value);
    }
    return derElement(0x30, body);
}

class ToolkitNbFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new orvane::test::TempDir("nbfiles");
        for (const auto& [name, bits] : std::vector<std::pair<std::string, std::string>>{
                 {"first", "rsa:1024"}, {"second", "rsa:1024"}, {"large", "rsa:2048"}}) {
            opensslSays({"req", "-x509", "-newkey", bits, "-nodes", "-keyout", file(name + ".key"), "-out",
                         file(name + ".crt"), "-outform", "DER", "-subj", "/CN=" + name, "-days", "2"});
        }
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string file(const std::string& name) { return dir_->file(name); }

    static std::string certificate(const std::string& name) { return readFileOrThrow(file(name + ".crt")); }
    // The key entry's plain text: version, n, then the primes p and q.
    static std::string plainKey(const std::string& name) { return nbPlainKey(file(name + ".key")); }
    static Handle certificateHandle(const std::string& name)
    {
        const std::string der = certificate(name);
        CryptHandle* out = nullptr;
        EXPECT_EQ(QZXCrypt_DecodeObject(&out, QZX_KIND_CERTIFICATE, bytes(der), size32(der), 0, nullptr), QZX_OK);
        return Handle(out);
    }
    static std::string modulusOfCertificate(const std::string& name)
    {
        return opensslSays({"x509", "-inform", "DER", "-in", file(name + ".crt"), "-noout", "-modulus"});
    }

    static orvane::test::TempDir* dir_;
};

orvane::test::TempDir* ToolkitNbFiles::dir_ = nullptr;

TEST_F(ToolkitNbFiles, CertificateFileGivesTheChosenEntry)
{
    const std::string first = certificate("first"), second = certificate("second");
    const std::string two = nbCertificateFile({first, second});
    const std::string one = nbCertificateFile({first});
    const struct {
        const std::string& file;
        int selector;
        const std::string* expected;
    } cases[] = {{two, 0, &first}, {two, 1, &second}, {two, 7, &second}, {one, 0, &first}, {one, 1, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        OwnedBytes out;
        const uint32_t result =
            QZXCrypt_NBCert2X509Cert(bytes(c.file), size32(c.file), c.selector, &out.data, &out.length);
        if (c.expected == nullptr) {
            EXPECT_EQ(result, kWalkFailed);
            continue;
        }
        ASSERT_EQ(result, QZX_OK);
        EXPECT_TRUE(out.str() == *c.expected);
    }
    OwnedBytes out;
    EXPECT_EQ(QZXCrypt_NBCert2X509Cert(nullptr, 10, 0, &out.data, &out.length), QZX_BAD_ARGUMENT);
}

TEST_F(ToolkitNbFiles, TruncatedOrDamagedFilesFailTheWalk)
{
    const std::string cert = nbCertificateFile({certificate("first")});
    const std::string user = nbSecureUserFile({nbEncryptKey(plainKey("first"), "phrase")});
    Handle hCert = certificateHandle("first");
    for (std::size_t cut = 0; cut < cert.size(); ++cut) {
        OwnedBytes out;
        ASSERT_EQ(QZXCrypt_NBCert2X509Cert(bytes(cert), static_cast<uint32_t>(cut), 0, &out.data, &out.length),
                  kWalkFailed)
            << cut;
    }
    // Every cut before the end of the encrypted key.
    for (std::size_t cut = 0; cut < user.size(); ++cut) {
        OwnedBytes out;
        ASSERT_EQ(QZXCrypt_NBSecUser2PFX(bytes(user), static_cast<uint32_t>(cut), "phrase", hCert.get(), 0, &out.data,
                                         &out.length),
                  kWalkFailed)
            << cut;
    }
    std::string damaged = cert;
    damaged[2] = 0x14; // the PrintableString becomes a T61String
    OwnedBytes out;
    EXPECT_EQ(QZXCrypt_NBCert2X509Cert(bytes(damaged), size32(damaged), 0, &out.data, &out.length), kWalkFailed);
}

// The PFX is read by openssl and keytool; its key's modulus is the
// certificate's.
void expectReadablePfx(const std::string& pfx, const std::string& path, const std::string& passPhrase,
                       const std::string& certificateModulus)
{
    writeFile(path, pfx);
    const std::string key = opensslSays({"pkcs12", "-legacy", "-in", path, "-passin", "pass:" + passPhrase, "-nocerts",
                                         "-nodes", "-out", path + ".key"});
    EXPECT_EQ(opensslSays({"rsa", "-in", path + ".key", "-noout", "-modulus"}), certificateModulus);
    EXPECT_EQ(opensslSays({"rsa", "-in", path + ".key", "-noout", "-check"}), "RSA key ok\n");
    const std::string listing = orvane::test::runChecked(
        {"keytool", "-list", "-storetype", "PKCS12", "-keystore", path, "-storepass", passPhrase});
    EXPECT_NE(listing.find("PrivateKeyEntry"), std::string::npos) << listing;
}

TEST_F(ToolkitNbFiles, SecureUserFileBecomesPkcs12)
{
    const std::string user = nbSecureUserFile(
        {nbEncryptKey(plainKey("first"), "pass phrase"), nbEncryptKey(plainKey("second"), "pass phrase")});
    const struct {
        int selector;
        const char* name;
    } cases[] = {{0, "first"}, {1, "second"}, {3, "second"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        Handle hCert = certificateHandle(c.name);
        OwnedBytes pfx;
        ASSERT_EQ(QZXCrypt_NBSecUser2PFX(bytes(user), size32(user), "pass phrase", hCert.get(), c.selector, &pfx.data,
                                         &pfx.length),
                  QZX_OK);
        expectReadablePfx(pfx.str(), file(std::string(c.name) + ".p12"), "pass phrase", modulusOfCertificate(c.name));
    }
}

TEST_F(ToolkitNbFiles, PrimesLongerThan127BytesAreReadWhole)
{
    // The primes of a 2048-bit key are 129 bytes long: their INTEGER
    // headers take three bytes.
    const std::string plain = plainKey("large");
    ASSERT_LE(plain.size(), 1024u);
    const std::string user = nbSecureUserFile({nbEncryptKey(plain, "phrase")});
    Handle hCert = certificateHandle("large");
    OwnedBytes pfx;
    ASSERT_EQ(QZXCrypt_NBSecUser2PFX(bytes(user), size32(user), "phrase", hCert.get(), 0, &pfx.data, &pfx.length),
              QZX_OK);
    expectReadablePfx(pfx.str(), file("large.p12"), "phrase", modulusOfCertificate("large"));
}

TEST_F(ToolkitNbFiles, SecureUserFileRefusals)
{
    const std::string good = nbSecureUserFile({nbEncryptKey(plainKey("first"), "phrase")});
    // Keys the reader does not handle: too long for its buffer, or not whole
    // blocks.
    const std::string tooLong = nbSecureUserFile({nbEncryptKey(derElement(0x30, std::string(1100, '\x01')), "phrase")});
    const std::string partial = nbSecureUserFile({nbEncryptKey(plainKey("first"), "phrase").substr(0, 100)});
    Handle first = certificateHandle("first");
    Handle second = certificateHandle("second");
    orvane::test::KeyHandle key(file("first.key"), true);
    const struct {
        const char* name;
        const std::string* file;
        const char* passPhrase;
        CryptHandle* cert;
        uint32_t expected;
    } cases[] = {
        {"wrong pass phrase", &good, "wrong", first.get(), QZX_BAD_KEY},
        {"empty pass phrase", &good, "", first.get(), QZX_BAD_ARGUMENT},
        {"no pass phrase", &good, nullptr, first.get(), QZX_BAD_ARGUMENT},
        {"no certificate", &good, "phrase", nullptr, QZX_BAD_ARGUMENT},
        {"not a certificate", &good, "phrase", key, QZX_KIND_MISMATCH},
        {"foreign certificate", &good, "phrase", second.get(), QZX_BAD_KEY},
        {"key too long", &tooLong, "phrase", first.get(), QZX_BAD_KEY},
        {"partial block", &partial, "phrase", first.get(), QZX_BAD_KEY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedBytes out;
        EXPECT_EQ(
            QZXCrypt_NBSecUser2PFX(bytes(*c.file), size32(*c.file), c.passPhrase, c.cert, 0, &out.data, &out.length),
            c.expected);
        EXPECT_EQ(out.data, nullptr);
    }
}

} // namespace
