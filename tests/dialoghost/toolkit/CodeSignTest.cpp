// Code signing and signed-data around a signature made elsewhere, checked
// with the openssl command line.
#include "ToolkitTestSupport.h"

#include "support/test_pki.h"
#include "toolkit/openssl_qzx.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pkcs7.h>

#include <string>
#include <vector>

namespace {

using orvane::test::ucharsOf;
using Handle = orvane::test::OwnedHandle;
using orvane::test::KeyHandle;
using orvane::test::opensslSays;
using orvane::test::OwnedBlob;
using orvane::test::readFileOrThrow;
using orvane::test::writeFile;

// Both certificates come from one CA, so a failure with the stranger's key or certificate is due
// to the pairing and not to an unknown issuer. All tests write into the one PKI directory through
// file(), so a new test needs file names of its own.
class CodeSign : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        pki_ = new orvane::test::TestPki();
        signer_ = new orvane::test::IssuedCert(pki_->issue("signer"));
        stranger_ = new orvane::test::IssuedCert(pki_->issue("stranger"));
    }
    static void TearDownTestSuite()
    {
        delete stranger_;
        delete signer_;
        delete pki_;
    }

    static std::string file(const std::string& name) { return pki_->dir().file(name); }

    // EXPECT is used because the fatal ASSERT macros of GoogleTest compile only in functions that
    // return void. After a failed encode the caller still gets a string, and the test is already
    // marked as failed.
    static std::string der(CryptHandle* p7)
    {
        OwnedBlob out;
        EXPECT_EQ(QZXCrypt_EncodeObject(p7, QZX_KIND_PKCS7, &out, 0, nullptr), QZX_OK);
        return out.str();
    }

    // No CRL is given, so these stores serve only to find issuers.
    static Handle store(const std::string& pemPath)
    {
        CryptHandle* handle = nullptr;
        EXPECT_EQ(QZXCrypt_LoadStore(&handle, readFileOrThrow(pemPath).c_str(), nullptr), QZX_OK);
        return Handle(handle);
    }

    static orvane::test::TestPki* pki_;
    static orvane::test::IssuedCert* signer_;
    static orvane::test::IssuedCert* stranger_;
};

orvane::test::TestPki* CodeSign::pki_ = nullptr;
orvane::test::IssuedCert* CodeSign::signer_ = nullptr;
orvane::test::IssuedCert* CodeSign::stranger_ = nullptr;

TEST_F(CodeSign, DetachedMd5SignatureWithThreeSignedAttributes)
{
    // The text has a zero byte inside, so its length is taken from sizeof less the closing NUL: 25
    // bytes. Measured as a C string it would end after the 13 bytes of "program bytes", and a
    // signature over too little data could go unnoticed.
    static const char kData[] = "program bytes\0\x01\x02 and more";
    const std::string data(kData, sizeof kData - 1);
    Handle cert = orvane::test::certificateFile(signer_->certDer);
    KeyHandle key(signer_->keyPem, true);
    Handle trusted = store(pki_->ca().certPem);
    CryptHandle* made = nullptr;
    ASSERT_EQ(QZXCrypt_CodeSignHash(cert.get(), key, trusted.get(), ucharsOf(data), static_cast<uint32_t>(data.size()),
                                    0, "Program", "https://example.test/", 0, &made),
              QZX_OK);
    // The handle gets its owner only once the call has succeeded; until then made is null and
    // there is nothing to free.
    Handle p7(made);
    writeFile(file("code.p7"), der(p7.get()));
    writeFile(file("code.bin"), data);
    // The signature is detached, so openssl needs the bytes through -content. Without -binary it
    // would treat them as text and convert line ends, and the digest could differ. "-purpose any"
    // lifts the S/MIME purpose check, which this certificate is not meant to prove.
    opensslSays({"cms", "-verify", "-inform", "DER", "-in", file("code.p7"), "-binary", "-content", file("code.bin"),
                 "-CAfile", pki_->ca().certPem, "-purpose", "any", "-out", file("code.out")});

    const std::string printed = opensslSays({"cms", "-cmsout", "-print", "-inform", "DER", "-in", file("code.p7")});
    EXPECT_NE(printed.find("algorithm: md5"), std::string::npos);
    EXPECT_NE(printed.find("rsaEncryption"), std::string::npos);
    // The order of the signed attributes is judged by where each first appears in the print. npos
    // is the largest size_t, so a missing first attribute has to be ruled out before the
    // comparison; a missing signingTime makes the second comparison fail by itself.
    const std::size_t type = printed.find("1.3.6.1.4.1.311.2.1.4");
    const std::size_t time = printed.find("signingTime");
    const std::size_t digest = printed.find("messageDigest");
    ASSERT_NE(type, std::string::npos);
    EXPECT_LT(type, time);
    EXPECT_LT(time, digest);
    // The two positions are equal only if the first eContent in the print is the one marked
    // absent, which means the data was left out of the structure.
    EXPECT_EQ(printed.find("eContent:"), printed.find("eContent: <ABSENT>"));

    // messageDigest is MD5 of the bytes; the signer's algorithm carries NULL.
    auto* pkcs7 = static_cast<PKCS7*>(p7->object);
    // The signer info and the digest found in its attributes are borrowed from the PKCS7 object.
    // They are valid as long as p7 lives and must not be freed here.
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(pkcs7), 0);
    const ASN1_OCTET_STRING* messageDigest = PKCS7_digest_from_attributes(si->auth_attr);
    unsigned char md5[16];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), md5, &size, EVP_md5(), nullptr);
    ASSERT_NE(messageDigest, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(messageDigest)),
                          static_cast<std::size_t>(ASN1_STRING_length(messageDigest))),
              std::string(reinterpret_cast<const char*>(md5), size));
    EXPECT_EQ(si->digest_enc_alg->parameter->type, V_ASN1_NULL);
    // The two certificates are the signer's own and that of the CA, the only one in the store.
    EXPECT_EQ(sk_X509_num(pkcs7->d.sign->cert), 2);
}

TEST_F(CodeSign, ForeignKeyAndIncompleteStore)
{
    Handle cert = orvane::test::certificateFile(signer_->certDer);
    KeyHandle stranger(stranger_->keyPem, true);
    KeyHandle key(signer_->keyPem, true);
    Handle trusted = store(pki_->ca().certPem);
    // This store holds the stranger's certificate and not the CA, so the chain of the signer
    // cannot be completed from it.
    Handle withoutIssuer = store(stranger_->certPem);
    CryptHandle* made = nullptr;
    // Certificate and store are in order here; only the private key belongs to someone else.
    EXPECT_EQ(
        QZXCrypt_CodeSignHash(cert.get(), stranger, trusted.get(), ucharsOf("x"), 1, 0, nullptr, nullptr, 0, &made),
        QZX_KEY_MISMATCH);
    EXPECT_EQ(
        QZXCrypt_CodeSignHash(cert.get(), key, withoutIssuer.get(), ucharsOf("x"), 1, 0, nullptr, nullptr, 0, &made),
        QZX_ISSUER_NOT_FOUND);
    // A certificate handle takes the place of the store. None of the three refusals may touch
    // made, which is why it is checked once, at the end.
    EXPECT_EQ(QZXCrypt_CodeSignHash(cert.get(), key, cert.get(), ucharsOf("x"), 1, 0, nullptr, nullptr, 0, &made),
              QZX_KIND_MISMATCH);
    EXPECT_EQ(made, nullptr);
}

// The expected encoding is a fixed prefix followed by the raw digest: 19 + 32 = 51 bytes. The
// encoder does not hash anything; it wraps a digest that the caller has already made.
TEST(DigestInfo, Sha256LayoutAndSelectorLimit)
{
    const std::string digest(32, '\x5A');
    unsigned char* out = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(qzxCrypt_Encode_X509_SIG(ucharsOf(digest), 32, QZX_DIGEST_SHA256, &out, &length), QZX_OK);
    // The bytes are copied before the buffer goes back. It is released with OPENSSL_free, not with
    // QZCryptMemFree as the buffers of the coder functions are.
    const std::string encoded(reinterpret_cast<const char*>(out), length);
    OPENSSL_free(out);
    // The length 19 is given because the prefix contains a zero byte; built from the literal
    // alone, the string would end after 16 bytes.
    const std::string prefix("\x30\x31\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19);
    EXPECT_EQ(encoded, prefix + digest);
    EXPECT_EQ(qzxCrypt_Encode_X509_SIG(ucharsOf(digest), 32, 7, &out, &length), QZX_BAD_ARGUMENT);
}

// openssl plays the token here. The content is hashed and wrapped as a DigestInfo, openssl signs
// that with the RSA key, and the toolkit builds signed-data around the finished signature without
// ever seeing the key.
TEST_F(CodeSign, SignedDataAroundASignatureMadeElsewhere)
{
    const std::string content = "content signed on a token";
    unsigned char sha256[32];
    unsigned int size = 0;
    EVP_Digest(content.data(), content.size(), sha256, &size, EVP_sha256(), nullptr);
    unsigned char* digestInfo = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(qzxCrypt_Encode_X509_SIG(sha256, size, QZX_DIGEST_SHA256, &digestInfo, &length), QZX_OK);
    writeFile(file("digestinfo.der"), std::string(reinterpret_cast<const char*>(digestInfo), length));
    OPENSSL_free(digestInfo);
    // Without a digest option pkeyutl pads and signs its input as it stands. The input must
    // therefore be the whole DigestInfo; the bare hash would give a signature that does not verify
    // as SHA-256.
    opensslSays(
        {"pkeyutl", "-sign", "-inkey", signer_->keyPem, "-in", file("digestinfo.der"), "-out", file("raw.sig")});
    const std::string signature = readFileOrThrow(file("raw.sig"));
    writeFile(file("content.bin"), content);
    const std::string certDer = readFileOrThrow(signer_->certDer);
    Handle cert = orvane::test::certificateFile(signer_->certDer);

    // Flags 0 embeds both content and certificate, 0x4000 leaves the content out, and 0x100 leaves
    // the certificate out. The one signature serves all three, because it covers the content's
    // digest and nothing of the structure around it.
    struct Case {
        uint32_t flags;
        bool detached;
        bool certificate;
    } cases[] = {{0, false, true}, {0x4000, true, true}, {0x100, false, false}};
    for (const Case& c : cases) {
        CryptHandle* made = nullptr;
        ASSERT_EQ(qzxCrypt_GeneratePKCS7WithHandle(ucharsOf(signature), static_cast<uint32_t>(signature.size()),
                                                   cert.get(), ucharsOf(content), static_cast<uint32_t>(content.size()),
                                                   c.flags, QZX_DIGEST_SHA256, &made),
                  QZX_OK);
        Handle p7(made);
        writeFile(file("wrapped.p7"), der(p7.get()));
        std::vector<std::string> verify = {"smime",
                                           "-verify",
                                           "-inform",
                                           "DER",
                                           "-in",
                                           file("wrapped.p7"),
                                           "-CAfile",
                                           pki_->ca().certPem,
                                           "-purpose",
                                           "any",
                                           "-binary",
                                           "-out",
                                           file("wrapped.out")};
        // Whatever the structure lacks has to reach openssl from outside: the content for a
        // detached signature, the signer's certificate when none is embedded.
        if (c.detached)
            verify.insert(verify.end(), {"-content", file("content.bin")});
        if (!c.certificate)
            verify.insert(verify.end(), {"-certfile", signer_->certPem});
        opensslSays(verify);
        EXPECT_EQ(readFileOrThrow(file("wrapped.out")), content) << c.flags;
        auto* pkcs7 = static_cast<PKCS7*>(p7->object);
        EXPECT_EQ(PKCS7_get_detached(pkcs7), c.detached ? 1 : 0) << c.flags;
        // No certificate: no list at all.
        EXPECT_EQ(sk_X509_num(pkcs7->d.sign->cert), c.certificate ? 1 : -1) << c.flags;
    }

    // The certificate given as bytes, DER or PEM, gives the same; PEM after
    // white space or line ends is PEM here as it is to the decoder.
    const std::string pem = readFileOrThrow(signer_->certPem);
    for (const std::string& encoded : {certDer, pem, " \t" + pem, "\r\n\n" + pem}) {
        CryptHandle* made = nullptr;
        EXPECT_EQ(qzxCrypt_GeneratePKCS7(ucharsOf(signature), static_cast<uint32_t>(signature.size()),
                                         ucharsOf(encoded), static_cast<uint32_t>(encoded.size()), ucharsOf(content),
                                         static_cast<uint32_t>(content.size()), 0, QZX_DIGEST_SHA256, &made),
                  QZX_OK)
            << encoded.substr(0, 4);
        // The handle is freed by hand in each round because made has no owner in this loop.
        QZXCryptFreeHandle(made);
    }
    CryptHandle* made = nullptr;
    // Digest selector 9 is refused as QZX_SIGN_FAILED here, while qzxCrypt_Encode_X509_SIG answers
    // an unknown selector with QZX_BAD_ARGUMENT. Callers cannot rely on one code for both.
    EXPECT_EQ(qzxCrypt_GeneratePKCS7WithHandle(ucharsOf(signature), static_cast<uint32_t>(signature.size()), cert.get(),
                                               ucharsOf(content), static_cast<uint32_t>(content.size()), 0, 9, &made),
              QZX_SIGN_FAILED);
    EXPECT_EQ(made, nullptr);
}

} // namespace
