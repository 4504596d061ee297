// PKCS#7 SignedData around openssl's signatures, and PKCS#1 verification of
// openssl's signatures and raw blocks, cross-checked with the openssl
// command line.
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <mbedtls/sha256.h>

#include "der_test_util.h"

namespace orvane::test {
namespace {

// These are the OID's nine content bytes without the 06 09 header; callers pass the 9 as a
// separate length.
const Bytes kSha256Oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};

bool contains(const Bytes &haystack, const Bytes &needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// A CA whose name mixes string types (openssl writes C as PrintableString
// and the rest as UTF8String) and a signer it issued, with the signer's key.
class DerPkcs7Test : public ::testing::Test {
protected:
    // Runs once for each suite, so DerPkcs1Test, which inherits it, replaces the shared directory
    // and keys with its own. The order matters: both keys must exist before the certificates, and
    // the CA certificate before it can issue the signer's.
    static void SetUpTestSuite()
    {
        dir_ = std::make_unique<TempDir>("der-pkcs7");
        const TempDir &d = *dir_;
        ca_ = makeKey(d, "ca");
        signer_ = makeKey(d, "signer");
        runChecked({"openssl", "req", "-x509", "-new", "-key", ca_.pem, "-subj", "/C=TW/O=Orvane Bank/CN=Mixed CA",
                    "-days", "3650", "-sha256", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                    "keyUsage=critical,keyCertSign", "-out", d.file("ca.pem")});
        runChecked(
            {"openssl", "req", "-new", "-key", signer_.pem, "-subj", "/CN=Signer", "-out", d.file("signer.csr")});
        // The serial's first significant byte, 0xf1, has its top bit set, so its DER INTEGER needs
        // a leading 00. The issuer and serial test relies on this.
        runChecked({"openssl", "x509", "-req", "-in", d.file("signer.csr"), "-CA", d.file("ca.pem"), "-CAkey", ca_.pem,
                    "-set_serial", "0x00f1e2d3c4b5", "-days", "365", "-sha256", "-out", d.file("signer.pem")});
        // The builder takes the certificate as DER, while the openssl commands read the PEM file.
        runChecked({"openssl", "x509", "-in", d.file("signer.pem"), "-outform", "DER", "-out", d.file("signer.der")});
    }
    static void TearDownTestSuite() { dir_.reset(); }

    std::string file(const std::string &name) { return dir_->file(name); }
    Bytes signerDer() { return readBytes(file("signer.der")); }

    // openssl's SHA-256 PKCS#1 signature of the content.
    Bytes opensslSign(const Bytes &content, const std::string &md = "-sha256", const OpensslKey *key = nullptr)
    {
        // The file names are fixed and each call overwrites them, so a result has to be read back
        // before the next signature is made.
        writeBytes(file("tosign"), content);
        // With an RSA key, dgst hashes the file, wraps the digest in a DigestInfo, pads it by
        // PKCS#1 v1.5 and signs it. A null key means the suite's signer.
        runChecked(
            {"openssl", "dgst", md, "-sign", (key ? key : &signer_)->pem, "-out", file("tosign.sig"), file("tosign")});
        return readBytes(file("tosign.sig"));
    }

    // Verifies the message with openssl cms; the content it gives back.
    ProcessResult cmsVerify(const Bytes &message, const Bytes *detached)
    {
        writeBytes(file("msg.p7"), message);
        std::vector<std::string> argv{"openssl", "cms",          "-verify", "-binary",      "-inform", "DER",
                                      "-in",     file("msg.p7"), "-CAfile", file("ca.pem"), "-out",    file("msg.out")};
        // A message that carries its content needs no -content; for a detached one openssl has to
        // be given the bytes that were signed.
        if (detached != nullptr) {
            writeBytes(file("msg.content"), *detached);
            argv.insert(argv.end(), {"-content", file("msg.content")});
        }
        // The status is handed back rather than checked, because some callers expect the
        // verification to fail.
        return runProcess(argv);
    }

    static std::unique_ptr<TempDir> dir_;
    static OpensslKey ca_;
    static OpensslKey signer_;
};

std::unique_ptr<TempDir> DerPkcs7Test::dir_;
OpensslKey DerPkcs7Test::ca_;
OpensslKey DerPkcs7Test::signer_;

TEST_F(DerPkcs7Test, SignedDataVerifiesAttachedAndDetached)
{
    const Bytes cert = signerDer();
    // The sizes sit on both sides of the steps in DER length encoding: 127 is the single byte 7f,
    // 128 becomes 81 80, 65535 becomes 82 ff ff and 65536 becomes 83 01 00 00. Zero and one
    // megabyte cover the ends.
    for (const std::size_t size : {std::size_t{0}, std::size_t{127}, std::size_t{128}, std::size_t{65535},
                                   std::size_t{65536}, std::size_t{1} << 20}) {
        Bytes content(size);
        // Without i / 256 the pattern would repeat every 256 bytes, since 31 * 256 is a multiple
        // of 256, and blocks that were swapped or copied twice would go unnoticed.
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<unsigned char>(i * 31 + i / 256);
        const Bytes signature = opensslSign(content);
        for (const bool attached : {true, false}) {
            Pkcs7Builder builder;
            pkcs7_init_signed(&builder);
            // A null content pointer asks for a detached message, even though the length is still
            // passed.
            ASSERT_EQ(0, pkcs7_create_signed_with_p1(
                             &builder, kSha256Oid.data(), 9, attached ? content.data() : nullptr,
                             static_cast<int>(content.size()), cert.data(), static_cast<int>(cert.size()),
                             signature.data(), static_cast<int>(signature.size())));
            const Bytes message = nodeBytes(builder.result);
            // Empty content counts as detached even when a pointer was meant to be given: the
            // message then holds no content field, so openssl must be handed the empty file.
            const bool detached = !attached || size == 0;
            const ProcessResult verified = cmsVerify(message, detached ? &content : nullptr);
            EXPECT_EQ(0, verified.status) << size << " " << attached << verified.output;
            EXPECT_EQ(content, readBytes(file("msg.out"))) << size;
            writeBytes(file("rt.in"), message);
            // openssl parses the message and writes it out again. Equal bytes show that the
            // builder's encoding is the one openssl itself produces for this structure.
            runChecked({"openssl", "cms", "-cmsout", "-inform", "DER", "-outform", "DER", "-in", file("rt.in"), "-out",
                        file("rt.out")});
            EXPECT_EQ(message, readBytes(file("rt.out"))) << size;
            if (detached) {
                // A SEQUENCE of 11 bytes with nothing but the OID of the data type,
                // 1.2.840.113549.1.7.1: the optional content element is left out, not written
                // empty.
                const Bytes dataOnly = {0x30, 0x0b, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01};
                EXPECT_EQ(dataOnly, nodeBytes(builder.contentInfo));
            }
            // Each pass initialises its own builder, so it is released here before the next one
            // starts.
            pkcs7_free_signed(&builder);
        }
    }
}

TEST_F(DerPkcs7Test, SignatureIsWhatOpensslPutsInItsOwnMessage)
{
    const Bytes content = bytesOf("content signed without attributes");
    const Bytes signature = opensslSign(content);
    writeBytes(file("plain"), content);
    // With -noattr the signature covers the content itself and not a set of signed attributes, and
    // -binary keeps line ends unchanged. As PKCS#1 v1.5 signing is deterministic, the same key and
    // content give the very bytes that dgst made.
    runChecked({"openssl", "cms", "-sign", "-noattr", "-binary", "-md", "sha256", "-signer", file("signer.pem"),
                "-inkey", signer_.pem, "-in", file("plain"), "-outform", "DER", "-out", file("openssl.p7")});
    EXPECT_TRUE(contains(readBytes(file("openssl.p7")), signature));

    // One changed content byte and the message no longer verifies.
    const Bytes cert = signerDer();
    Pkcs7Builder builder;
    pkcs7_init_signed(&builder);
    ASSERT_EQ(0, pkcs7_create_signed_with_p1(&builder, kSha256Oid.data(), 9, nullptr, 0, cert.data(),
                                             static_cast<int>(cert.size()), signature.data(),
                                             static_cast<int>(signature.size())));
    // The length stays the same, so only the digest can tell the two contents apart.
    const Bytes changed = bytesOf("conuent signed without attributes"); // 't' became 'u'
    // The unchanged content is verified first, which ties the failure on the next line to the
    // changed byte and not to a malformed message.
    EXPECT_EQ(0, cmsVerify(nodeBytes(builder.result), &content).status);
    EXPECT_NE(0, cmsVerify(nodeBytes(builder.result), &changed).status);
    pkcs7_free_signed(&builder);
}

TEST_F(DerPkcs7Test, IssuerAndSerialAreTheCertificatesOwnBytes)
{
    const Bytes cert = signerDer();
    // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a copy and not the
    // vector's own start.
    const unsigned char *p = cert.data();
    X509 *x509 = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
    ASSERT_NE(nullptr, x509);
    unsigned char *issuer = nullptr;
    // Given a null pointer, i2d allocates the buffer, which the caller frees with OPENSSL_free.
    // The name belongs to the certificate, so it has to be encoded before X509_free.
    const int issuerLen = i2d_X509_NAME(X509_get_issuer_name(x509), &issuer);
    const Bytes issuerDer(issuer, issuer + issuerLen);
    OPENSSL_free(issuer);
    X509_free(x509);
    // These two checks guard the test's own premise: the issuer must really mix string types, or a
    // builder that rewrites the name with a single type could pass.
    ASSERT_TRUE(contains(issuerDer, {0x13, 0x02, 'T', 'W'}));      // PrintableString
    // The length 0x0b is the 11 characters of "Orvane Bank".
    ASSERT_TRUE(contains(issuerDer, {0x0c, 0x0b, 'O', 'r', 'v'})); // UTF8String

    // What is signed does not matter here, because the message is never verified.
    const Bytes signature = opensslSign(bytesOf("x"));
    Pkcs7Builder builder;
    pkcs7_init_signed(&builder);
    ASSERT_EQ(0, pkcs7_create_signed_with_p1(&builder, kSha256Oid.data(), 9, nullptr, 0, cert.data(),
                                             static_cast<int>(cert.size()), signature.data(),
                                             static_cast<int>(signature.size())));
    Bytes expected = issuerDer;
    // The serial as an INTEGER of six bytes, including the 00 that keeps f1 from reading as a
    // negative number.
    expected.insert(expected.end(), {0x02, 0x06, 0x00, 0xf1, 0xe2, 0xd3, 0xc4, 0xb5});
    // The size is taken before the header goes in. One length byte is enough only below 128; here
    // the issuer's 56 bytes and the serial's 8 make 64, so the header is 30 40.
    expected.insert(expected.begin(), {0x30, static_cast<unsigned char>(expected.size())});
    EXPECT_EQ(expected, nodeBytes(builder.issuerAndSerialNumber));
    pkcs7_free_signed(&builder);
}

TEST_F(DerPkcs7Test, MobileKeyBlockGivesTheCertificateAndSignatureLength)
{
    const Bytes cert = signerDer();
    const Bytes content = bytesOf("signed on a phone");
    const Bytes signature = opensslSign(content);
    auto block = std::make_unique<MobileKeyBlock>();
    // Fields that the test does not set are thereby zero and not whatever the allocation held.
    std::memset(block.get(), 0, sizeof *block);
    block->keyBits = 2048;
    block->certLength = static_cast<int>(cert.size());
    // The certificate has to fit the block's own array, as the copy takes its size from the
    // certificate.
    std::memcpy(block->cert, cert.data(), cert.size());

    Pkcs7Builder builder;
    pkcs7_init_signed(&builder);
    // No signature length is passed; it follows from the block's key size, 2048 / 8 = 256 bytes.
    ASSERT_EQ(0, pkcs7_create_signed(&builder, kSha256Oid.data(), 9, content.data(), static_cast<int>(content.size()),
                                     block.get(), signature.data()));
    const Bytes encrypted = nodeBytes(builder.encryptedDigest);
    // Four header bytes come before the signature: tag 04, then 82 for two length bytes, then 01
    // 00 for 256.
    ASSERT_EQ(4u + 256, encrypted.size());
    EXPECT_EQ(Bytes({0x04, 0x82, 0x01, 0x00}), Bytes(encrypted.begin(), encrypted.begin() + 4));
    // The content is attached this time, so openssl gets none and writes out what it found in the
    // message.
    EXPECT_EQ(0, cmsVerify(nodeBytes(builder.result), nullptr).status);
    EXPECT_EQ(content, readBytes(file("msg.out")));

    // Blocks whose lengths leave their fields, and missing parts.
    for (const auto &bad : {std::pair{0, 100}, std::pair{2049, 100}, std::pair{4104, 100}, std::pair{-8, 100},
                            std::pair{2048, 0}, std::pair{2048, ZELA_MOBILE_CERT_ROOM + 1}}) {
        // Each pair breaks one rule. For the key size: zero, 2049 (not whole bytes), 4104 (513
        // bytes, one more than a 4096-bit key has) and a negative number. For the certificate: no
        // bytes, and one byte more than its room. The signature and content stay valid throughout.
        block->keyBits = bad.first;
        block->certLength = bad.second;
        EXPECT_EQ(ZELA_DER_BAD_KEY_BLOCK,
                  pkcs7_create_signed(&builder, kSha256Oid.data(), 9, content.data(), static_cast<int>(content.size()),
                                      block.get(), signature.data()));
    }
    // The same certificate as PEM text is refused with 0x60: the builder wants DER and does not
    // convert.
    const std::string pem = readText(file("signer.pem"));
    EXPECT_EQ(0x60, pkcs7_create_signed_with_p1(&builder, kSha256Oid.data(), 9, nullptr, 0,
                                                reinterpret_cast<const unsigned char *>(pem.data()),
                                                static_cast<int>(pem.size()), signature.data(), 256));
    // A signature of no bytes counts as a missing part, even with a valid pointer.
    EXPECT_EQ(ZELA_DER_INCOMPLETE, pkcs7_create_signed_with_p1(&builder, kSha256Oid.data(), 9, nullptr, 0, cert.data(),
                                                               static_cast<int>(cert.size()), signature.data(), 0));
    // One release is enough, although the builder went through a successful call and several
    // refused ones.
    pkcs7_free_signed(&builder);
}

// Adds the signer's public key to the suite's files. googletest makes a new fixture object for
// each test, so every test starts with a freshly imported key.
class DerPkcs1Test : public DerPkcs7Test {
protected:
    // A failed import is a fatal failure in SetUp, which makes googletest skip the test body, so
    // no test runs with an empty key.
    void SetUp() override { ASSERT_EQ(0, rsa_set_java_pubkey(publicKey_.get(), signer_.spkiBase64.c_str())); }

    // The raw RSA operation of openssl on a block of 256 bytes.
    Bytes rawOperation(const Bytes &block, bool privateKey)
    {
        // Without padding the input must be exactly as long as the modulus and smaller in value.
        // The leading 00 of the blocks used here ensures the second.
        writeBytes(file("raw.in"), block);
        // The private operation on a padded block yields a signature the public key opens; the
        // public one yields a block that only the private key opens.
        if (privateKey)
            runChecked({"openssl", "pkeyutl", "-decrypt", "-pkeyopt", "rsa_padding_mode:none", "-inkey", signer_.pem,
                        "-in", file("raw.in"), "-out", file("raw.out")});
        else
            runChecked({"openssl", "pkeyutl", "-encrypt", "-pkeyopt", "rsa_padding_mode:none", "-pubin", "-inkey",
                        signer_.publicPem, "-in", file("raw.in"), "-out", file("raw.out")});
        return readBytes(file("raw.out"));
    }

    // For a 51-byte payload this gives 00, the type, 202 bytes of FF, 00 and the payload. Type 02
    // marks encryption padding, which a verifier must not take for a signature.
    static Bytes padded(const Bytes &payload, unsigned char type = 0x01)
    {
        Bytes block{0x00, type};
        block.insert(block.end(), 256 - 3 - payload.size(), 0xFF);
        block.push_back(0x00);
        block.insert(block.end(), payload.begin(), payload.end());
        return block;
    }

    RsaContext publicKey_;
};

TEST_F(DerPkcs1Test, OpensslSignaturesShowTheirAlgorithm)
{
    const Bytes data(100, 0x5A);
    // SHA-384 and SHA-512 signatures are recognised, as the reported algorithm shows, but refused
    // with 0x471.
    const struct {
        const char *md;
        int code;
        int algorithm;
    } cases[] = {{"-md5", 0, 4},     {"-sha1", 0, 5},        {"-sha224", 0, 14},
                 {"-sha256", 0, 11}, {"-sha384", 0x471, 12}, {"-sha512", 0x471, 13}};
    for (const auto &c : cases) {
        const Bytes signature = opensslSign(data, c.md);
        int algorithm = -1;
        EXPECT_EQ(c.code, zela_pkcs1_verify(publicKey_.get(), 0, &algorithm, 100, data.data(), signature.data()))
            << c.md;
        EXPECT_EQ(c.algorithm, algorithm) << c.md;
    }
    const Bytes signature = opensslSign(data);
    Bytes changed = data;
    // The signature still opens to a well-formed SHA-256 block, so the algorithm is reported as 11
    // and only the digest comparison fails, with 0x460.
    changed[50] ^= 0x80;
    int algorithm = -1;
    EXPECT_EQ(0x460, zela_pkcs1_verify(publicKey_.get(), 0, &algorithm, 100, changed.data(), signature.data()));
    EXPECT_EQ(11, algorithm);
}

TEST_F(DerPkcs1Test, RawSignaturesAndMalformedBlocks)
{
    Bytes raw(36);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<unsigned char>(0xA0 + i);
    writeBytes(file("raw36"), raw);
    // Without a digest option, pkeyutl pads and signs the 36 bytes as they are, with no DigestInfo
    // around them. Verification then compares the bytes directly and reports algorithm 0.
    runChecked({"openssl", "pkeyutl", "-sign", "-inkey", signer_.pem, "-in", file("raw36"), "-out", file("raw36.sig")});
    int algorithm = -1;
    // The vector from readBytes is a temporary, but it lives until the whole call has ended, so
    // its data pointer stays valid.
    EXPECT_EQ(0,
              zela_pkcs1_verify(publicKey_.get(), 0, &algorithm, 36, raw.data(), readBytes(file("raw36.sig")).data()));
    EXPECT_EQ(0, algorithm);

    Bytes digest(32);
    // The last argument picks SHA-256; 1 would give SHA-224.
    mbedtls_sha256_ret(raw.data(), raw.size(), digest.data(), 0);
    const Bytes sha256Prefix = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    Bytes digestInfo = sha256Prefix;
    digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());
    Bytes shortClaim = digestInfo; // the SHA-256 OID with lengths of 28 bytes
    // The outer length is 17 + 28 = 45, or 0x2d, and the digest length at index 18 becomes 0x1c,
    // or 28. All 32 digest bytes remain, so the payload is still 51 bytes long.
    shortClaim[1] = 0x2d;
    shortClaim[18] = 0x1c;
    Bytes noSeparator{0x00, 0x01};
    noSeparator.insert(noSeparator.end(), 254, 0xFF);
    const struct {
        const char *name;
        Bytes block;
        int code;
    } cases[] = {
        {"encryption padding", padded(digestInfo, 0x02), 0x410},
        {"no separator", noSeparator, 0x410},
        {"lengths disagree with the OID", padded(shortClaim), 0x470},
        {"valid", padded(digestInfo), 0},
    };
    for (const auto &c : cases) {
        // Running the private operation on a chosen block gives a signature that opens to exactly
        // that block, which no ordinary signing command would make for the malformed ones.
        const Bytes signature = rawOperation(c.block, true);
        EXPECT_EQ(c.code, zela_pkcs1_verify(publicKey_.get(), 0, &algorithm, 36, raw.data(), signature.data()))
            << c.name;
    }

    // Mode 1 opens with the private key what the public key closed.
    RsaContext privateKey;
    ASSERT_EQ(0, rsa_set_java_privkey(privateKey.get(), signer_.pkcs8Base64.c_str()));
    // Reset, because the loop above ended with a valid block that had already set it to 11.
    algorithm = -1;
    EXPECT_EQ(0, zela_pkcs1_verify(privateKey.get(), 1, &algorithm, 36, raw.data(),
                                   rawOperation(padded(digestInfo), false).data()));
    EXPECT_EQ(11, algorithm);
}

TEST_F(DerPkcs1Test, UnusableInputsAreRefused)
{
    const Bytes data(4, 1);
    const Bytes signature(256, 1);
    int algorithm = -1;
    RsaContext tiny;
    // Only the length is set and no key is loaded, so the refusal has to come from the length
    // check, before any RSA operation.
    tiny.get()->len = 8;
    EXPECT_EQ(0x400, zela_pkcs1_verify(tiny.get(), 0, &algorithm, 4, data.data(), signature.data()));
    EXPECT_EQ(0x400, zela_pkcs1_verify(nullptr, 0, &algorithm, 4, data.data(), signature.data()));
    EXPECT_EQ(0x400, zela_pkcs1_verify(publicKey_.get(), 0, &algorithm, -1, data.data(), signature.data()));
    EXPECT_EQ(0x400, zela_pkcs1_verify(publicKey_.get(), 0, &algorithm, 4, nullptr, signature.data()));
    EXPECT_EQ(0x400, zela_pkcs1_verify(publicKey_.get(), 0, &algorithm, 4, data.data(), nullptr));
    const Bytes tooLarge(256, 0xFF); // above the modulus: the RSA operation's own code
    // mbed TLS error codes are negative, which sets them apart from the positive codes of the
    // checks above.
    EXPECT_LT(zela_pkcs1_verify(publicKey_.get(), 0, &algorithm, 4, data.data(), tooLarge.data()), 0);
    // One variable served all six calls, so this shows that none of them wrote an algorithm.
    EXPECT_EQ(-1, algorithm);
}

} // namespace
} // namespace orvane::test
