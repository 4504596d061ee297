/*
 * Takes key handles through encryption, signing, verification, recovery and the export of their
 * numbers and points, with the openssl command line as the judge. Data crosses both ways: openssl
 * opens or verifies what the toolkit made, and the toolkit opens what openssl sealed. The key
 * files are made once for the suite, while the tests load their own handles from them. Scratch
 * files such as "sig" and "digest" keep fixed names, so each has to be written before the openssl
 * call that reads it. Refusals are checked beside the successes.
 */
#include "ToolkitTestSupport.h"

#include "toolkit/QZXCryptInternal.h"

#include <gtest/gtest.h>

#include "orvane/Random.h"

#include <openssl/evp.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

using orvane::test::KeyHandle;
using orvane::test::opensslSays;
using orvane::test::OwnedBlob;
using orvane::test::readFileOrThrow;
using orvane::test::writeFile;

// Making RSA keys is slow, so the set is generated once. The 1024 and 4096 bit keys serve only the
// signing table, and k256 is there for a curve whose parameters the toolkit refuses to name.
class ToolkitKeys : public orvane::test::KeySuite {
protected:
    static void SetUpTestSuite()
    {
        makeKeys({{"rsa1024", "rsa:1024"},
                  {"rsa2048", "rsa:2048"},
                  {"rsa4096", "rsa:4096"},
                  {"p256", "ec:P-256"},
                  {"p384", "ec:P-384"},
                  {"p521", "ec:P-521"},
                  {"k256", "ec:secp256k1"}});
    }
};

// The pointer is valid only while the string lives and stays unchanged.
const unsigned char* bytes(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}
uint32_t size32(const std::string& text)
{
    return static_cast<uint32_t>(text.size());
}

// The result is binary and can contain zero bytes, so its length always has to travel with it.
std::string randomText(std::size_t size)
{
    std::string text(size, '\0');
    orvane::randomBytes(text.data(), size);
    return text;
}

TEST_F(ToolkitKeys, PublicEncryptionOpensWithOpenssl)
{
    KeyHandle publicKey(pub("rsa2048"), false);
    const std::string secret = randomText(20);
    // With no option pkeyutl expects PKCS #1 v1.5 padding, which is what flags 0 must produce.
    // 0x40 selects OAEP, and 0xC0 shows that it still does when 0x80 is set as well.
    const struct {
        uint32_t flags;
        std::vector<std::string> options;
    } cases[] = {{0, {}}, {0x40, {"-pkeyopt", "rsa_padding_mode:oaep"}}, {0xC0, {"-pkeyopt", "rsa_padding_mode:oaep"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        OwnedBlob sealed;
        ASSERT_EQ(QZXCrypt_PublicEncrypt(publicKey, bytes(secret), 20, c.flags, &sealed), QZX_OK);
        // An RSA result is as long as the modulus, 2048 / 8 = 256 bytes, however short the secret
        // is.
        EXPECT_EQ(sealed.blob.length, 256u);
        writeFile(file("sealed"), sealed.str());
        std::vector<std::string> args{"pkeyutl", "-decrypt",     "-inkey", priv("rsa2048"),
                                      "-in",     file("sealed"), "-out",   file("opened")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        opensslSays(args);
        EXPECT_EQ(readFileOrThrow(file("opened")), secret);
    }
    OwnedBlob out;
    // 0x10 is the flag that recovers an unpadded block further down. RSA without padding works on
    // a full 256-byte block, and 20 bytes are not one.
    EXPECT_EQ(QZXCrypt_PublicEncrypt(publicKey, bytes(secret), 20, 0x10, &out), QZX_ENCRYPT_FAILED);
    KeyHandle privateKey(priv("rsa2048"), true);
    EXPECT_EQ(QZXCrypt_PublicEncrypt(privateKey, bytes(secret), 20, 0, &out), QZX_KIND_MISMATCH);
    KeyHandle ecKey(pub("p256"), false);
    // An EC handle has the right kind but cannot encrypt, so the result differs from the kind
    // mismatch above.
    EXPECT_EQ(QZXCrypt_PublicEncrypt(ecKey, bytes(secret), 20, 0, &out), QZX_BAD_KEY);
    EXPECT_EQ(QZXCrypt_PublicEncrypt(publicKey, bytes(secret), 20, 0, nullptr), QZX_BAD_ARGUMENT);

    // A caller's buffer that is too small learns the needed length.
    unsigned char small[100];
    // length is the capacity on the way in and the needed size on the way out: 100 becomes 256.
    CryptBlob tooSmall{sizeof small, small};
    EXPECT_EQ(QZXCrypt_PublicEncrypt(publicKey, bytes(secret), 20, 0, &tooSmall), QZX_BUFFER_TOO_SMALL);
    EXPECT_EQ(tooSmall.length, 256u);
}

TEST_F(ToolkitKeys, PrivateDecryptionOpensOpensslOutput)
{
    KeyHandle privateKey(priv("rsa2048"), true);
    const std::string secret = randomText(32);
    writeFile(file("secret"), secret);
    // The slot is the digest attached to the key for OAEP. Null leaves the default, which matches
    // openssl's own default; the last case seals with SHA-256 for both the label hash and the
    // mask, and opens only if the toolkit uses the attached digest.
    const struct {
        uint32_t flags;
        const EVP_MD* slot;
        std::vector<std::string> options;
    } cases[] = {
        {0, nullptr, {}},
        {0x40, nullptr, {"-pkeyopt", "rsa_padding_mode:oaep"}},
        {0x40,
         EVP_sha256(),
         {"-pkeyopt", "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha256", "-pkeyopt", "rsa_mgf1_md:sha256"}},
    };
    // The digest is attached to the OpenSSL key inside the handle, not to the handle, so the test
    // reaches through to it.
    auto* key = static_cast<EVP_PKEY*>(privateKey.get()->object);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        std::vector<std::string> args{"pkeyutl", "-encrypt",     "-pubin", "-inkey",      pub("rsa2048"),
                                      "-in",     file("secret"), "-out",   file("sealed")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        opensslSays(args);
        // Set in every round, null included, so that no round inherits a digest from the one
        // before. The cast is needed because the ex data interface takes a plain void pointer.
        ASSERT_EQ(EVP_PKEY_set_ex_data(key, qzxKeyDigestSlot(), const_cast<EVP_MD*>(c.slot)), 1);
        const std::string sealed = readFileOrThrow(file("sealed"));
        OwnedBlob opened;
        ASSERT_EQ(QZXCrypt_PrivateDecrypt(privateKey, bytes(sealed), size32(sealed), c.flags, &opened), QZX_OK);
        EXPECT_EQ(opened.str(), secret);
        OwnedBlob wrong;
        // Flipping 0x40 swaps the two paddings, so each ciphertext is tried once with the padding
        // it was not made with.
        EXPECT_EQ(QZXCrypt_PrivateDecrypt(privateKey, bytes(sealed), size32(sealed), c.flags ^ 0x40, &wrong),
                  QZX_DECRYPT_FAILED);
    }
    // Goes back to the state without a chosen digest.
    EVP_PKEY_set_ex_data(key, qzxKeyDigestSlot(), nullptr);
}

TEST_F(ToolkitKeys, UnpaddedPrivateBlockRecoversWithOpenssl)
{
    KeyHandle privateKey(priv("rsa2048"), true);
    std::string block = randomText(256);
    // RSA without padding needs a number smaller than the modulus. A 2048-bit modulus has its top
    // bit set, so its first byte is at least 0x80 and a block starting with 0 is smaller.
    block[0] = 0; // below the modulus
    OwnedBlob raw;
    // Length 0 is refused even though the pointer is good; the same blob then receives the real
    // result.
    ASSERT_EQ(QZXCrypt_PrivateEncrypt(privateKey, bytes(block), 0, 0x80, &raw), QZX_BAD_ARGUMENT);
    ASSERT_EQ(QZXCrypt_PrivateEncrypt(privateKey, bytes(block), 256, 0x80, &raw), QZX_OK);
    ASSERT_EQ(raw.blob.length, 256u);
    // openssl recovers the very block with the public key and no padding.
    writeFile(file("raw"), raw.str());
    opensslSays({"pkeyutl", "-verifyrecover", "-pubin", "-inkey", pub("rsa2048"), "-pkeyopt", "rsa_padding_mode:none",
                 "-in", file("raw"), "-out", file("block")});
    EXPECT_EQ(readFileOrThrow(file("block")), block);

    // The public key recovers it without padding; 0x80 offers no recovery.
    KeyHandle publicKey(pub("rsa2048"), false);
    OwnedBlob recovered;
    // The flags differ by direction: the block was made with 0x80 and is recovered with 0x10.
    ASSERT_EQ(QZXCrypt_PublicDecrypt(publicKey, raw.blob.data, 256, 0x10, &recovered), QZX_OK);
    EXPECT_EQ(recovered.str(), block);
    OwnedBlob none;
    EXPECT_EQ(QZXCrypt_PublicDecrypt(publicKey, raw.blob.data, 256, 0x80, &none), QZX_DECRYPT_FAILED);
}

// One row of the signing table: the key file's name in the suite, the toolkit's digest number and
// openssl's name for the same digest.
struct SignCase {
    const char* key;
    uint32_t selector;
    const char* digest;
};

TEST_F(ToolkitKeys, PureSignVerifiesWithOpenssl)
{
    const std::string message = randomText(1000);
    writeFile(file("message"), message);
    std::vector<SignCase> cases;
    // Indexed by selector, so the order matters; 0 and 2 both mean SHA-1.
    const char* names[] = {"sha1", "md5", "sha1", "sha224", "sha256", "sha384", "sha512"};
    for (uint32_t selector = 0; selector <= 6; ++selector)
        cases.push_back({"rsa2048", selector, names[selector]});
    // EC keys start at 2 here; selectors 0 and 1 are tried with RSA only.
    for (uint32_t selector = 2; selector <= 6; ++selector)
        cases.push_back({"p384", selector, names[selector]});
    cases.push_back({"p256", 4, "sha256"});
    cases.push_back({"p521", 6, "sha512"});
    // The tightest RSA case: a 64-byte digest, its 19-byte DER prefix and at least 11 bytes of
    // padding make 94, which still fits the 128 bytes of a 1024-bit key.
    cases.push_back({"rsa1024", 6, "sha512"});
    cases.push_back({"rsa4096", 4, "sha256"});
    for (const SignCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.digest);
        KeyHandle privateKey(priv(c.key), true);
        OwnedBlob signature;
        // QZX_HASH_DATA says that the bytes are the message and the toolkit must hash them.
        // Without it they are taken as a finished digest, as in the second verification below.
        ASSERT_EQ(
            QZXCrypt_PureSign(privateKey, bytes(message), size32(message), QZX_HASH_DATA | c.selector, &signature),
            QZX_OK);
        writeFile(file("sig"), signature.str());
        const std::string said = opensslSays(
            {"dgst", std::string("-") + c.digest, "-verify", pub(c.key), "-signature", file("sig"), file("message")});
        EXPECT_NE(said.find("Verified OK"), std::string::npos) << said;

        // The same through the toolkit, also from the digest alone.
        KeyHandle publicKey(pub(c.key), false);
        EXPECT_EQ(QZXCrypt_PureVerify(publicKey, signature.blob.data, static_cast<uint32_t>(signature.blob.length),
                                      bytes(message), size32(message), QZX_HASH_DATA | c.selector),
                  QZX_OK);
        opensslSays({"dgst", std::string("-") + c.digest, "-binary", "-out", file("digest"), file("message")});
        const std::string digest = readFileOrThrow(file("digest"));
        // The digest comes from openssl, so this also shows that both sides hash the message to
        // the same value.
        EXPECT_EQ(QZXCrypt_PureVerify(publicKey, signature.blob.data, static_cast<uint32_t>(signature.blob.length),
                                      bytes(digest), size32(digest), c.selector),
                  QZX_OK);
        const std::string other = message + "x";
        // Only success is ruled out, since the table mixes RSA and EC keys and the exact failure
        // result is not the point here.
        EXPECT_NE(QZXCrypt_PureVerify(publicKey, signature.blob.data, static_cast<uint32_t>(signature.blob.length),
                                      bytes(other), size32(other), QZX_HASH_DATA | c.selector),
                  QZX_OK);
    }
}

TEST_F(ToolkitKeys, BareDigestSignatures)
{
    // Random bytes will do for a digest, because signing can check its length but not where it
    // came from.
    const std::string digest = randomText(32);
    writeFile(file("digest"), digest);
    for (const char* key : {"rsa2048", "p256"}) {
        SCOPED_TRACE(key);
        KeyHandle privateKey(priv(key), true);
        OwnedBlob signature;
        ASSERT_EQ(QZXCrypt_PureSign(privateKey, bytes(digest), 32, QZX_BARE_DIGEST | 4, &signature), QZX_OK);
        writeFile(file("sig"), signature.str());
        // No digest option is given, so for RSA pkeyutl expects the 32 bytes directly inside the
        // padding, without the DER prefix that names a hash. This is what sets QZX_BARE_DIGEST
        // apart from the plain selector.
        const std::string said = opensslSays(
            {"pkeyutl", "-verify", "-pubin", "-inkey", pub(key), "-in", file("digest"), "-sigfile", file("sig")});
        EXPECT_NE(said.find("Signature Verified Successfully"), std::string::npos) << said;
        KeyHandle publicKey(pub(key), false);
        EXPECT_EQ(QZXCrypt_PureVerify(publicKey, signature.blob.data, static_cast<uint32_t>(signature.blob.length),
                                      bytes(digest), 32, QZX_BARE_DIGEST | 4),
                  QZX_OK);
    }
}

TEST_F(ToolkitKeys, BareSignatureArguments)
{
    KeyHandle privateKey(priv("rsa2048"), true);
    KeyHandle publicKey(pub("rsa2048"), false);
    std::string digest = randomText(32);
    OwnedBlob out;
    // The length has to match the selector: 4 is SHA-256 and needs 32 bytes, so 31 is refused. 7
    // lies past the last selector, 6.
    EXPECT_EQ(QZXCrypt_PureSign(privateKey, bytes(digest), 31, 4, &out), QZX_BAD_ARGUMENT);
    EXPECT_EQ(QZXCrypt_PureSign(privateKey, bytes(digest), 32, 7, &out), QZX_BAD_ARGUMENT);
    EXPECT_EQ(QZXCrypt_PureSign(publicKey, bytes(digest), 32, 4, &out), QZX_KIND_MISMATCH);
    EXPECT_EQ(QZXCrypt_PureSign(privateKey, bytes(digest), 32, 4, nullptr), QZX_BAD_ARGUMENT);

    // A signature whose first bytes are zero is the same number without
    // them, and verifies when they are cut: the cuts below need a digest
    // whose signature starts with two other bytes.
    std::string signature;
    // The first flag forces one round before signature is indexed, as it starts out empty. About 2
    // signatures in 256 begin with a zero in one of the two places and are made again with a new
    // digest.
    for (bool first = true; first || signature[0] == 0 || signature[1] == 0; first = false) {
        digest = randomText(32);
        OwnedBlob made;
        ASSERT_EQ(QZXCrypt_PureSign(privateKey, bytes(digest), 32, 4, &made), QZX_OK);
        signature = made.str();
    }
    const std::string intact = signature;
    // The digest is captured by reference, so the checks use the one from the loop's last round,
    // which belongs to the kept signature.
    const auto verify = [&](const std::string& sig, uint32_t flags) {
        return QZXCrypt_PureVerify(publicKey, bytes(sig), size32(sig), bytes(digest), 32, flags);
    };
    EXPECT_EQ(verify(signature, 4), QZX_OK);
    EXPECT_EQ(verify(signature, 7), QZX_BAD_ARGUMENT);
    // Up to two missing bytes pass the length check: 254 and 255 go on to the RSA step, 253 is
    // already a bad argument.
    EXPECT_EQ(verify(signature.substr(3), 4), QZX_BAD_ARGUMENT);
    EXPECT_EQ(verify(signature.substr(2), 4), QZX_RAW_VERIFY_FAILED); // length accepted, recovery fails
    EXPECT_EQ(verify(signature.substr(1), 4), QZX_RAW_VERIFY_FAILED);
    // A changed byte makes a different number, which opens to something without valid padding.
    // That is a failed recovery and not a digest mismatch.
    signature[100] ^= 1;
    EXPECT_EQ(verify(signature, 4), QZX_RAW_VERIFY_FAILED);
    // Another digest under an intact signature: opened, but not the same.
    EXPECT_EQ(verify(intact, 3 | QZX_HASH_DATA), QZX_SIGNATURE_MISMATCH);
}

TEST_F(ToolkitKeys, ShortEcSignaturesVerify)
{
    KeyHandle privateKey(priv("p256"), true);
    KeyHandle publicKey(pub("p256"), false);
    const std::string digest = randomText(32);
    writeFile(file("digest"), digest);
    // Now and then a P-256 signature has small numbers and a short DER form.
    for (int attempt = 0; attempt < 5000; ++attempt) {
        OwnedBlob signature;
        ASSERT_EQ(QZXCrypt_PureSign(privateKey, bytes(digest), 32, 4, &signature), QZX_OK);
        // With two 32-byte numbers the DER form has 2 + 2 * (2 + 32) = 70 bytes, so 69 or fewer
        // means that at least one number is shorter. The verifier must not insist on a fixed or
        // minimal size near the usual one.
        if (signature.blob.length > 69)
            continue;
        writeFile(file("sig"), signature.str());
        const std::string said = opensslSays(
            {"pkeyutl", "-verify", "-pubin", "-inkey", pub("p256"), "-in", file("digest"), "-sigfile", file("sig")});
        EXPECT_NE(said.find("Signature Verified Successfully"), std::string::npos) << said;
        EXPECT_EQ(QZXCrypt_PureVerify(publicKey, signature.blob.data, static_cast<uint32_t>(signature.blob.length),
                                      bytes(digest), 32, 4),
                  QZX_OK);
        return;
    }
    // Reached only when no attempt was short enough, in which case nothing has been verified and
    // the test must not pass.
    FAIL() << "no short signature in 5000";
}

TEST_F(ToolkitKeys, EcRecoveryChecksTheLoadedDigest)
{
    KeyHandle privateKey(priv("p256"), true);
    KeyHandle publicKey(pub("p256"), false);
    std::string digest = randomText(32);
    OwnedBlob signature;
    // For an EC key this call makes a signature over the digest, since ECDSA has no encryption
    // with the private key.
    ASSERT_EQ(QZXCrypt_PrivateEncrypt(privateKey, bytes(digest), 32, 0, &signature), QZX_OK);
    // An EC signature cannot give its digest back, so the caller loads the expected digest into
    // the output blob and the call compares. The blob points into the string, so the change to
    // digest[0] below is seen through it.
    CryptBlob loaded{32, reinterpret_cast<unsigned char*>(digest.data())};
    EXPECT_EQ(QZXCrypt_PublicDecrypt(publicKey, signature.blob.data, static_cast<uint32_t>(signature.blob.length), 0,
                                     &loaded),
              QZX_OK);
    digest[0] ^= 1;
    const std::string before = digest;
    EXPECT_EQ(QZXCrypt_PublicDecrypt(publicKey, signature.blob.data, static_cast<uint32_t>(signature.blob.length), 0,
                                     &loaded),
              QZX_DECRYPT_FAILED);
    // A failed check leaves the caller's bytes and length as they were.
    EXPECT_EQ(orvane::test::bytesOf(loaded), before);
    EXPECT_EQ(loaded.length, 32u);
}

// The numbers "openssl rsa -text" prints, as big-endian bytes.
std::map<std::string, std::string> rsaNumbers(const std::string& pem)
{
    // The public exponent is printed on one line as decimal and hex; the other numbers are a
    // heading followed by indented hex lines. section remembers the heading that the next hex
    // lines belong to.
    std::istringstream text(opensslSays({"rsa", "-in", pem, "-text", "-noout"}));
    std::map<std::string, std::string> numbers;
    std::string line, section;
    while (std::getline(text, line)) {
        if (line.rfind("publicExponent:", 0) == 0) {
            // Skips the three characters "(0x"; the conversion then stops by itself at the closing
            // parenthesis.
            unsigned long e = std::stoul(line.substr(line.find("(0x") + 3), nullptr, 16);
            std::string value;
            // Takes the lowest byte first and puts each one in front, so 0x10001 becomes 01 00 01.
            for (; e; e >>= 8)
                value.insert(value.begin(), static_cast<char>(e & 0xFF));
            numbers["publicExponent"] = value;
        } else if (!line.empty() && line[0] != ' ' && line.back() == ':') {
            // A heading starts in the first column and ends with a colon, for example "modulus:",
            // which is stored without the colon.
            section = line.substr(0, line.size() - 1);
        } else if (!line.empty() && line[0] == ' ') {
            std::istringstream hex(line);
            std::string pair;
            while (std::getline(hex, pair, ':')) {
                // The first piece of a line carries the indentation. A piece of blanks alone is
                // erased completely, which is why it is tested for being empty before the
                // conversion.
                pair.erase(0, pair.find_first_not_of(' '));
                if (!pair.empty())
                    numbers[section] += static_cast<char>(std::stoi(pair, nullptr, 16));
            }
        }
    }
    // Removes the 00 that openssl prints before numbers with the top bit set, since the toolkit's
    // getters return none.
    for (auto& [name, value] : numbers)
        value.erase(0, value.find_first_not_of('\0'));
    return numbers;
}

TEST_F(ToolkitKeys, RsaNumbersEqualOpenssl)
{
    KeyHandle privateKey(priv("rsa2048"), true);
    const auto numbers = rsaNumbers(priv("rsa2048"));
    using Getter = uint32_t (*)(CryptHandle*, CryptBlob*);
    // The getters share one signature, so a table can pair each with the heading openssl prints
    // for the same number.
    const std::pair<Getter, const char*> getters[] = {
        {QZXCrypt_KeyModulus, "modulus"},   {QZXCrypt_KeyExponent, "publicExponent"},
        {QZXCrypt_KeyD, "privateExponent"}, {QZXCrypt_KeyP, "prime1"},
        {QZXCrypt_KeyQ, "prime2"},          {QZXCrypt_KeyDMP1, "exponent1"},
        {QZXCrypt_KeyDMQ1, "exponent2"},    {QZXCrypt_KeyIQMP, "coefficient"},
    };
    for (const auto& [getter, name] : getters) {
        SCOPED_TRACE(name);
        OwnedBlob number;
        ASSERT_EQ(getter(privateKey, &number), QZX_OK);
        // at() throws when a heading was not found in openssl's text, so a missing number cannot
        // pass as an empty one.
        EXPECT_EQ(number.str(), numbers.at(name));
    }
    KeyHandle publicKey(pub("rsa2048"), false);
    OwnedBlob none;
    // A public handle is accepted by these getters, but it has no private exponent to give; its
    // modulus is available.
    EXPECT_EQ(QZXCrypt_KeyD(publicKey, &none), QZX_BAD_KEY);
    EXPECT_EQ(QZXCrypt_KeyModulus(publicKey, &none), QZX_OK);
    unsigned char small[100];
    CryptBlob tooSmall{sizeof small, small};
    EXPECT_EQ(QZXCrypt_KeyModulus(privateKey, &tooSmall), QZX_BUFFER_TOO_SMALL);
    // Unlike encryption, the getters do not report the needed size: length stays at the 100 passed
    // in.
    EXPECT_EQ(tooSmall.length, 100u);
    KeyHandle ecKey(pub("p256"), false);
    OwnedBlob ecNumber;
    EXPECT_EQ(QZXCrypt_KeyModulus(ecKey, &ecNumber), QZX_BAD_KEY);
}

TEST_F(ToolkitKeys, SizesTypesAndFlags)
{
    KeyHandle rsa(pub("rsa2048"), false);
    KeyHandle ec(priv("p256"), true);
    // For RSA the size is the modulus in bytes. For P-256 it is the longest DER signature: 2 + 2 *
    // (2 + 33) = 72, each number having 32 bytes and possibly a leading zero.
    EXPECT_EQ(QZXCrypt_KeySize(rsa), 256u);
    // The type is OpenSSL's number for the key algorithm, 6 for RSA and 408 for EC.
    EXPECT_EQ(QZXCrypt_KeyType(rsa), 6u);
    EXPECT_EQ(QZXCrypt_KeySize(ec), 72u);
    EXPECT_EQ(QZXCrypt_KeyType(ec), 408u);
    // A handle of the right kind but without an object gives 0 for both instead of being
    // dereferenced.
    CryptHandle empty{QZX_KIND_PUBLIC_KEY, nullptr, nullptr, nullptr};
    EXPECT_EQ(QZXCrypt_KeySize(&empty), 0u);
    EXPECT_EQ(QZXCrypt_KeyType(&empty), 0u);
    EXPECT_EQ(QZXCrypt_KeyFlags(), 0xFFFFFFFFu);
    // Every key handle carries its table.
    EXPECT_EQ(static_cast<const QZKeyMethod*>(ec.get()->extra)->sign, QZXCrypt_PureSign);
    EXPECT_EQ(static_cast<const QZKeyMethod*>(rsa.get()->extra)->verify, QZXCrypt_PureVerify);
}

TEST_F(ToolkitKeys, EcParametersAndPoints)
{
    // The point comes wrapped in an OCTET STRING: 2 + 65 = 67 and 2 + 97 = 99 bytes, but 3 + 133 =
    // 136 for P-521, whose length needs the extra 81 byte. The strings are built with explicit
    // sizes because the P-384 and P-521 identifiers contain a zero byte.
    const struct {
        const char* key;
        std::string params;
        std::size_t pointSize;
        std::string pointStart;
    } cases[] = {
        {"p256", std::string("\x06\x08\x2A\x86\x48\xCE\x3D\x03\x01\x07", 10), 67, std::string("\x04\x41\x04", 3)},
        {"p384", std::string("\x06\x05\x2B\x81\x04\x00\x22", 7), 99, std::string("\x04\x61\x04", 3)},
        {"p521", std::string("\x06\x05\x2B\x81\x04\x00\x23", 7), 136, std::string("\x04\x81\x85\x04", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        KeyHandle key(pub(c.key), false);
        OwnedBlob params;
        ASSERT_EQ(QZXCrypt_KeyEcParams(key, &params), QZX_OK);
        EXPECT_EQ(params.str(), c.params);
        OwnedBlob point;
        ASSERT_EQ(QZXCrypt_KeyEcPoint(key, &point), QZX_OK);
        ASSERT_EQ(point.blob.length, c.pointSize);
        EXPECT_EQ(point.str().substr(0, c.pointStart.size()), c.pointStart);
        // The point is the tail of the SubjectPublicKeyInfo openssl writes.
        opensslSays({"pkey", "-pubin", "-in", pub(c.key), "-outform", "DER", "-out", file("spki")});
        const std::string spki = readFileOrThrow(file("spki"));
        // pointStart includes the point's own 04, so one is added back: 67 - 3 + 1 = 65 for P-256
        // and 136 - 4 + 1 = 133 for P-521.
        const std::size_t pointBytes = c.pointSize - c.pointStart.size() + 1;
        EXPECT_EQ(point.str().substr(c.pointStart.size() - 1), spki.substr(spki.size() - pointBytes));
    }
    KeyHandle k256(pub("k256"), false);
    OwnedBlob none;
    // The key loads without trouble, but its curve is none of the three above, so the parameters
    // are refused.
    EXPECT_EQ(QZXCrypt_KeyEcParams(k256, &none), QZX_BAD_KEY);
    KeyHandle rsa(pub("rsa2048"), false);
    EXPECT_EQ(QZXCrypt_KeyEcPoint(rsa, &none), QZX_BAD_KEY);
    KeyHandle p256(pub("p256"), false);
    // One byte less than the 10 that the P-256 identifier takes. As with the RSA numbers, length
    // is left at the size offered.
    unsigned char small[9];
    CryptBlob tooSmall{sizeof small, small};
    EXPECT_EQ(QZXCrypt_KeyEcParams(p256, &tooSmall), QZX_BUFFER_TOO_SMALL);
    EXPECT_EQ(tooSmall.length, 9u);
}

} // namespace
