/*
 * Exercises the toolkit's PKCS#7 and OCSP functions against OpenSSL, so that neither side is
 * tested merely against itself. A shared fixture issues test certificates once per suite; a test
 * then builds a structure with a qzx call, writes it as DER into the PKI's directory and lets the
 * openssl tool or library open it, or goes the other way round. Refusals are checked through the
 * null or zero result and often the newest entry of OpenSSL's error queue, which is why the queue
 * is cleared around each fixture test and before many failing calls. The last test needs no
 * certificates and checks the order in which errors are read back.
 */
#include "ToolkitTestSupport.h"

#include "support/test_pki.h"
#include "toolkit/QZXCryptInternal.h"
#include "toolkit/openssl_qzx.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using orvane::test::KeyHandle;
using orvane::test::opensslSays;
using orvane::test::readFileOrThrow;

// 30 bytes long, which leaves 2 bytes of padding in a 16-byte block cipher; the bad-padding test
// works from this length. The line end also shows up any newline translation.
const std::string kContent = "transfer 250 to account 12-34\n";

// The caller owns the result and releases it with X509_free. A file without a readable PEM
// certificate gives null.
X509* loadCert(const std::string& path)
{
    BIO* in = BIO_new_file(path.c_str(), "r");
    X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    return cert;
}

std::string der(PKCS7* p7)
{
    // Starting from null makes i2d_PKCS7 allocate the buffer itself, so it has to be copied out
    // and released with OPENSSL_free.
    unsigned char* bytes = nullptr;
    const int length = i2d_PKCS7(p7, &bytes);
    std::string out(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
    OPENSSL_free(bytes);
    return out;
}

// Drains the BIO from its current position. A drained memory BIO answers -1 and other BIOs 0, so
// both end the loop; a read error does too and shows as missing text.
std::string readAll(BIO* bio)
{
    std::string out;
    char piece[512];
    int got = 0;
    while ((got = BIO_read(bio, piece, sizeof piece)) > 0)
        out.append(piece, static_cast<std::size_t>(got));
    return out;
}

// Lets a unique_ptr own the structure, so it is still freed when a failed ASSERT leaves the test
// early.
struct Pkcs7Free {
    void operator()(PKCS7* p7) const { PKCS7_free(p7); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;

// Two RSA signers and an EC one from the test PKI, with key handles.
class ToolkitPkcs7Build : public ::testing::Test {
protected:
    // Key generation and issuing happen once here, and the tests share the resulting files. The
    // content is also written to disk because the openssl tool reads it from there for the
    // detached signature and for its own envelope.
    static void SetUpTestSuite()
    {
        QZXCryptInitialize();
        pki_ = new orvane::test::TestPki();
        alice_ = new orvane::test::IssuedCert(pki_->issue("alice", orvane::test::certSpec("/CN=Alice", "")));
        bob_ = new orvane::test::IssuedCert(pki_->issue("bob", orvane::test::certSpec("/CN=Bob", "")));
        // Carol and Dave share a curve but have different keys, which the key pair test needs to
        // show what an EC comparison covers.
        orvane::test::CertSpec ec = orvane::test::certSpec("/CN=Carol", "");
        ec.keyType = "ec:prime256v1";
        carol_ = new orvane::test::IssuedCert(pki_->issue("carol", ec));
        orvane::test::CertSpec ec2 = orvane::test::certSpec("/CN=Dave", "");
        ec2.keyType = "ec:prime256v1";
        dave_ = new orvane::test::IssuedCert(pki_->issue("dave", ec2));
        orvane::test::writeFile(file("content"), kContent);
    }
    static void TearDownTestSuite()
    {
        delete alice_;
        delete bob_;
        delete carol_;
        delete dave_;
        delete pki_;
    }
    // Depends on pki_, so it can be used only between SetUpTestSuite and TearDownTestSuite.
    static std::string file(const std::string& name) { return pki_->dir().file(name); }

    // Certificates are parsed afresh for each test, while the key and certificate files stay
    // shared. Dave's is not loaded here; the one test that needs it loads and frees it itself.
    void SetUp() override
    {
        // Tests look at the newest queued error, so leftovers from an earlier test must not be
        // there to be mistaken for a fresh one.
        ERR_clear_error();
        aliceCert_ = loadCert(alice_->certPem);
        bobCert_ = loadCert(bob_->certPem);
        carolCert_ = loadCert(carol_->certPem);
    }
    void TearDown() override
    {
        X509_free(aliceCert_);
        X509_free(bobCert_);
        X509_free(carolCert_);
        ERR_clear_error();
    }

    // Signs kContent and hands ownership to the caller, normally a Pkcs7Ptr. Refusals come back as
    // null, which the negative tests compare directly without wrapping.
    PKCS7* sign(X509* cert, CryptHandle* key, int flags, int algorithm)
    {
        return qzxCrypt_PKCS7_sign(cert, key, nullptr, reinterpret_cast<const unsigned char*>(kContent.data()),
                                   static_cast<int>(kContent.size()), flags, algorithm);
    }
    // openssl <tool> -verify over the DER; the verified content.
    static std::string opensslVerify(PKCS7* p7, const std::string& tool, std::vector<std::string> extra = {})
    {
        // made.der stays behind after the call, and the PSS test prints it afterwards. The next
        // call overwrites it, so such a use must come before another verification.
        orvane::test::writeFile(file("made.der"), der(p7));
        // -binary keeps the tool from converting line ends, which would alter the content being
        // digested. The test CA is given as the trust anchor so that the signer's chain can be
        // built.
        std::vector<std::string> argv = {
            tool,      "-verify",          "-binary", "-inform",       "DER", "-in", file("made.der"),
            "-CAfile", pki_->ca().certPem, "-out",    file("verified")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        opensslSays(argv);
        return readFileOrThrow(file("verified"));
    }

    // Shared by the whole suite and therefore static; the raw pointers are owned by the suite's
    // set-up and tear-down pair.
    static orvane::test::TestPki* pki_;
    static orvane::test::IssuedCert* alice_;
    static orvane::test::IssuedCert* bob_;
    static orvane::test::IssuedCert* carol_;
    static orvane::test::IssuedCert* dave_;
    X509* aliceCert_ = nullptr;
    X509* bobCert_ = nullptr;
    X509* carolCert_ = nullptr;
};

orvane::test::TestPki* ToolkitPkcs7Build::pki_ = nullptr;
orvane::test::IssuedCert* ToolkitPkcs7Build::alice_ = nullptr;
orvane::test::IssuedCert* ToolkitPkcs7Build::bob_ = nullptr;
orvane::test::IssuedCert* ToolkitPkcs7Build::carol_ = nullptr;
orvane::test::IssuedCert* ToolkitPkcs7Build::dave_ = nullptr;

// Sorted NIDs of the signed attributes, so a comparison does not depend on their encoded order. A
// signer without attributes has a null stack, whose count is -1, and yields an empty vector.
std::vector<int> attributeTypes(const PKCS7_SIGNER_INFO* si)
{
    std::vector<int> types;
    for (int at = 0; at < sk_X509_ATTRIBUTE_num(si->auth_attr); ++at)
        types.push_back(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(si->auth_attr, at))));
    std::sort(types.begin(), types.end());
    return types;
}

// Varies one flag at a time, each with its own digest or default, and has the openssl tool verify
// every result. Where a flag leaves something out of the structure, the tool is handed that piece
// separately.
TEST_F(ToolkitPkcs7Build, SignedDataOpensWithOpenssl)
{
    KeyHandle alice(alice_->keyPem, true);
    Pkcs7Ptr full(sign(aliceCert_, alice, 0, QZX_DIGEST_SHA256));
    ASSERT_TRUE(full);
    EXPECT_EQ(opensslVerify(full.get(), "smime"), kContent);
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(full.get()), 0);
    std::vector<int> expected = {NID_pkcs9_contentType, NID_SMIMECapabilities, NID_pkcs9_signingTime,
                                 NID_pkcs9_messageDigest};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(attributeTypes(si), expected);
    // The capabilities are decoded into a new stack that belongs to the caller, hence the pop_free
    // further down.
    STACK_OF(X509_ALGOR)* caps = PKCS7_get_smimecap(si);
    ASSERT_EQ(sk_X509_ALGOR_num(caps), 5);
    // The order matters, since S/MIME capabilities are listed by preference. Just the algorithm
    // identifiers are compared; RC2 appears three times and its parameters are not looked at.
    const int order[] = {NID_des_ede3_cbc, NID_rc2_cbc, NID_rc2_cbc, NID_des_cbc, NID_rc2_cbc};
    for (int at = 0; at < 5; ++at)
        EXPECT_EQ(OBJ_obj2nid(sk_X509_ALGOR_value(caps, at)->algorithm), order[at]);
    sk_X509_ALGOR_pop_free(caps, X509_ALGOR_free);
    EXPECT_EQ(OBJ_obj2nid(si->digest_enc_alg->algorithm), NID_rsaEncryption);

    Pkcs7Ptr bare(sign(aliceCert_, alice, PKCS7_NOATTR, QZX_DIGEST_SHA1));
    ASSERT_TRUE(bare);
    // -1 is the count of a null stack, so this asserts that the attributes are absent altogether
    // and not an empty set, which would count 0.
    EXPECT_EQ(sk_X509_ATTRIBUTE_num(sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(bare.get()), 0)->auth_attr), -1);
    EXPECT_EQ(opensslVerify(bare.get(), "smime"), kContent);

    Pkcs7Ptr noCaps(sign(aliceCert_, alice, PKCS7_NOSMIMECAP, QZX_DIGEST_SHA512));
    ASSERT_TRUE(noCaps);
    EXPECT_EQ(PKCS7_get_smimecap(sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(noCaps.get()), 0)), nullptr);
    EXPECT_EQ(opensslVerify(noCaps.get(), "smime"), kContent);

    Pkcs7Ptr detached(sign(aliceCert_, alice, PKCS7_DETACHED, QZX_DIGEST_SHA384));
    ASSERT_TRUE(detached);
    EXPECT_TRUE(PKCS7_get_detached(detached.get()));
    // A detached signature carries no content, so the tool must get the signed bytes from the file
    // written at suite set-up.
    EXPECT_EQ(opensslVerify(detached.get(), "smime", {"-content", file("content")}), kContent);

    Pkcs7Ptr noCerts(sign(aliceCert_, alice, PKCS7_NOCERTS, QZX_DIGEST_SHA256));
    ASSERT_TRUE(noCerts);
    EXPECT_EQ(noCerts->d.sign->cert, nullptr);
    // With no certificate embedded, the tool can't find the signer by itself; -certfile supplies
    // Alice's.
    EXPECT_EQ(opensslVerify(noCerts.get(), "smime", {"-certfile", alice_->certPem}), kContent);
}

// Same path as the RSA case with default flags, but with an EC key and certificate.
TEST_F(ToolkitPkcs7Build, EcSignerOpensWithOpenssl)
{
    KeyHandle carol(carol_->keyPem, true);
    Pkcs7Ptr p7(sign(carolCert_, carol, 0, QZX_DIGEST_SHA256));
    ASSERT_TRUE(p7);
    EXPECT_EQ(opensslVerify(p7.get(), "smime"), kContent);
}

// Compares the PSS parameters byte for byte, then has both the openssl cms tool and the toolkit's
// own verifier accept the signature. A second algorithm value must also work, and a third must be
// refused.
TEST_F(ToolkitPkcs7Build, PssSignatures)
{
    KeyHandle alice(alice_->keyPem, true);
    Pkcs7Ptr p7(sign(aliceCert_, alice, 0, 0x84));
    ASSERT_TRUE(p7);
    const PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
    ASSERT_EQ(OBJ_obj2nid(si->digest_enc_alg->algorithm), NID_rsassaPss);
    // OpenSSL keeps a SEQUENCE parameter as its complete encoding, tag and length included, so the
    // expected bytes begin with that header.
    const ASN1_STRING* parameter = si->digest_enc_alg->parameter->value.sequence;
    const std::string expected =
        "30 30 A0 0D 30 0B 06 09 60 86 48 01 65 03 04 02 01 A1 1A 30 18 06 09 2A 86 48 86 F7 "
        "0D 01 01 08 30 0B 06 09 60 86 48 01 65 03 04 02 01 A2 03 02 01 20";
    std::string hex;
    for (int at = 0; at < parameter->length; ++at) {
        // Two hex digits and the terminating zero.
        char two[3];
        std::snprintf(two, sizeof two, "%02X", parameter->data[at]);
        hex += two;
    }
    // The expected text is spaced for reading; the spaces are dropped to match the unspaced dump.
    std::string compact;
    for (char c : expected) {
        if (c != ' ')
            compact += c;
    }
    EXPECT_EQ(hex, compact);
    // PSS goes through cms, because the smime tool's PKCS#7 verifier checks RSA signatures as
    // PKCS#1 v1.5. This call also writes the made.der that is printed next.
    EXPECT_EQ(opensslVerify(p7.get(), "cms"), kContent);
    const std::string printed = opensslSays({"cms", "-cmsout", "-print", "-inform", "DER", "-in", file("made.der")});
    EXPECT_NE(printed.find("rsassaPss"), std::string::npos);
    EXPECT_NE(printed.find(":mgf1"), std::string::npos) << printed;
    // The toolkit's verifier insists on a salt as long as the digest.
    EXPECT_EQ(qzxCrypt_VerifyPKCS7(p7.get(), nullptr, nullptr, nullptr, nullptr, PKCS7_NOVERIFY, nullptr, 0, 0), 1);

    Pkcs7Ptr sha1(sign(aliceCert_, alice, 0, 0x80));
    ASSERT_TRUE(sha1);
    EXPECT_EQ(opensslVerify(sha1.get(), "cms"), kContent);

    ERR_clear_error();
    EXPECT_EQ(sign(aliceCert_, alice, 0, 0x81), nullptr);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), 109);
}

// For RSA a different key of the same type is a mismatch, as is a key of another type. Signing has
// to refuse a certificate that does not belong to the key, rather than produce a signature nobody
// can verify.
TEST_F(ToolkitPkcs7Build, KeyPairsAndForeignKeys)
{
    KeyHandle alice(alice_->keyPem, true);
    KeyHandle carol(carol_->keyPem, true);
    EXPECT_EQ(qzxCheckKeyPair(alice, X509_get0_pubkey(aliceCert_)), 0u);
    EXPECT_EQ(qzxCheckKeyPair(alice, X509_get0_pubkey(bobCert_)), static_cast<uint32_t>(QZX_KEY_MISMATCH));
    EXPECT_EQ(qzxCheckKeyPair(alice, X509_get0_pubkey(carolCert_)), static_cast<uint32_t>(QZX_KEY_MISMATCH));
    X509* dave = loadCert(dave_->certPem);
    EXPECT_EQ(qzxCheckKeyPair(carol, X509_get0_pubkey(dave)), 0u); // EC: the type alone
    X509_free(dave);

    // Cleared so that the library and reason read below come from this refusal.
    ERR_clear_error();
    EXPECT_EQ(sign(bobCert_, alice, 0, QZX_DIGEST_SHA256), nullptr);
    EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_PKCS7);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), 127);
    // An algorithm value the toolkit does not accept gives null even though key and certificate
    // match.
    EXPECT_EQ(sign(aliceCert_, alice, 0, 7), nullptr);
}

// Encrypts to two recipients, then opens the result with the openssl tool as either of them and
// with the toolkit as Bob. The second half repeats the tool's part with the default key
// encryption.
TEST_F(ToolkitPkcs7Build, EnvelopedDataWithOaepAndPkcs1)
{
    STACK_OF(X509)* recipients = sk_X509_new_null();
    // The stack borrows the fixture's certificates. It is released with sk_X509_free, which leaves
    // the elements alone, since TearDown frees them; pop_free would free them twice.
    sk_X509_push(recipients, aliceCert_);
    sk_X509_push(recipients, bobCert_);
    const auto* data = reinterpret_cast<const unsigned char*>(kContent.data());
    const int length = static_cast<int>(kContent.size());

    Pkcs7Ptr oaep(qzxCrypt_PKCS7_encrypt(recipients, EVP_aes_256_cbc(), data, length, 0, 0x44));
    ASSERT_TRUE(oaep);
    // One recipient entry per certificate, and both must carry the OAEP algorithm with its
    // parameters.
    for (int at = 0; at < 2; ++at) {
        const PKCS7_RECIP_INFO* ri = sk_PKCS7_RECIP_INFO_value(oaep->d.enveloped->recipientinfo, at);
        EXPECT_EQ(OBJ_obj2nid(ri->key_enc_algor->algorithm), NID_rsaesOaep);
        EXPECT_EQ(ri->key_enc_algor->parameter->value.sequence->length, 45);
    }
    orvane::test::writeFile(file("oaep.der"), der(oaep.get()));
    for (const auto* who : {alice_, bob_}) {
        opensslSays({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", file("oaep.der"), "-recip", who->certPem,
                     "-inkey", who->keyPem, "-out", file("opened")});
        EXPECT_EQ(readFileOrThrow(file("opened")), kContent);
    }
    const std::string printed = opensslSays({"cms", "-cmsout", "-print", "-inform", "DER", "-in", file("oaep.der")});
    EXPECT_NE(printed.find("rsaesOaep"), std::string::npos);

    KeyHandle bob(bob_->keyPem, true);
    // The chain decrypts as it is read, so the content is checked by draining it. BIO_free_all is
    // needed because the result is several linked BIOs.
    BIO* chain = qzx_PKCS7_dataDecode(oaep.get(), bob, nullptr, bobCert_);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(readAll(chain), kContent);
    BIO_free_all(chain);
    // The OAEP digest applied to that decryption only.
    EXPECT_EQ(EVP_PKEY_get_ex_data(static_cast<EVP_PKEY*>(bob.get()->object), qzxKeyDigestSlot()), nullptr);

    ERR_clear_error();
    // The same envelope and key are refused when no recipient certificate is given to pick the
    // entry by.
    EXPECT_EQ(qzx_PKCS7_dataDecode(oaep.get(), bob, nullptr, nullptr), nullptr);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), 115);
    EXPECT_EQ(qzxCrypt_PKCS7_encrypt(recipients, EVP_aes_256_cbc(), data, length, 0, 0x41), nullptr);

    Pkcs7Ptr pkcs1(qzxCrypt_PKCS7_encrypt(recipients, EVP_des_ede3_cbc(), data, length, 0, 0));
    ASSERT_TRUE(pkcs1);
    orvane::test::writeFile(file("pkcs1.der"), der(pkcs1.get()));
    // The smime tool can open this one, since its content keys are encrypted without OAEP.
    opensslSays({"smime", "-decrypt", "-binary", "-inform", "DER", "-in", file("pkcs1.der"), "-recip", alice_->certPem,
                 "-inkey", alice_->keyPem, "-out", file("opened")});
    EXPECT_EQ(readFileOrThrow(file("opened")), kContent);
    sk_X509_free(recipients);
}

// Opens an envelope made by the openssl tool, then damages the same structure in memory and
// expects the padding check to refuse it.
TEST_F(ToolkitPkcs7Build, DecryptOpensslEnvelopesAndRefusesBadPadding)
{
    opensslSays({"smime", "-encrypt", "-binary", "-aes128", "-in", file("content"), "-outform", "DER", "-out",
                 file("env.der"), alice_->certPem});
    const std::string bytes = readFileOrThrow(file("env.der"));
    // d2i_PKCS7 moves the pointer it is given past the parsed bytes, so it gets a separate cursor
    // and not the string's own pointer.
    const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(bytes.size())));
    ASSERT_TRUE(p7);
    KeyHandle alice(alice_->keyPem, true);
    BIO* out = BIO_new(BIO_s_mem());
    // The memory BIO is drained right after this, which leaves it empty for the second attempt.
    ASSERT_EQ(qzxCrypt_PKCS7_decrypt(p7.get(), alice, aliceCert_, out, 0), 1);
    EXPECT_EQ(readAll(out), kContent);

    // Make the last plaintext byte 0: padding that cannot check.
    ASN1_OCTET_STRING* encrypted = p7->d.enveloped->enc_data->enc_data;
    // 30 bytes of content fill 14 bytes of the last block, so pad is 16 - 14 = 2, and 2 is also
    // the value of each padding byte.
    const int pad = 16 - static_cast<int>(kContent.size() % 16);
    // In CBC a flipped ciphertext bit flips the same bit one block later in the plaintext. The
    // ciphertext is 32 bytes, so index 32 - 17 = 15 ends the first block and governs plaintext
    // byte 31. That byte goes from 2 to 2 ^ 2 = 0, which is no valid padding length. The first
    // block decrypts to garbage as a side effect.
    encrypted->data[encrypted->length - 17] ^= static_cast<unsigned char>(pad);
    ERR_clear_error();
    EXPECT_EQ(qzxCrypt_PKCS7_decrypt(p7.get(), alice, aliceCert_, out, 0), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), 119);
    BIO_free(out);

    // A null structure is reported as an error and not dereferenced. Its reason becomes the newest
    // entry, so the queue needs no clearing first.
    EXPECT_EQ(qzxCrypt_PKCS7_decrypt(nullptr, alice, aliceCert_, nullptr, 0), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), 143);
}

// The toolkit signs as Alice and encrypts to Bob in one structure; OpenSSL's own functions then
// decrypt and verify it.
TEST_F(ToolkitPkcs7Build, SignedAndEnvelopedOpensWithTheLibrary)
{
    KeyHandle alice(alice_->keyPem, true);
    STACK_OF(X509)* recipients = sk_X509_new_null();
    sk_X509_push(recipients, bobCert_);
    BIO* data = BIO_new_mem_buf(kContent.data(), static_cast<int>(kContent.size()));
    Pkcs7Ptr p7(qzxCrypt_PKCS7_signencrypt(aliceCert_, alice, nullptr, recipients, EVP_aes_128_cbc(), data,
                                           PKCS7_BINARY, QZX_DIGEST_SHA256));
    // The input BIO and the recipient stack are done with once the structure is built; Bob's
    // certificate itself stays with the fixture.
    BIO_free(data);
    sk_X509_free(recipients);
    ASSERT_TRUE(p7);
    ASSERT_TRUE(PKCS7_type_is_signedAndEnveloped(p7.get()));

    // OpenSSL's decoder takes a plain EVP_PKEY and not the toolkit's key handle, so the key is
    // read from its file again.
    BIO* in = BIO_new_file(bob_->keyPem.c_str(), "r");
    EVP_PKEY* bobKey = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    BIO* chain = PKCS7_dataDecode(p7.get(), bobKey, nullptr, bobCert_);
    ASSERT_NE(chain, nullptr);
    // Reading to the end must come before the signature check: the digest BIO in the chain hashes
    // the content as it passes, and PKCS7_signatureVerify takes the digest from there. The chain
    // must stay alive until then.
    EXPECT_EQ(readAll(chain), kContent);
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
    EXPECT_EQ(PKCS7_signatureVerify(chain, p7.get(), si, aliceCert_), 1);
    BIO_free_all(chain);
    EVP_PKEY_free(bobKey);
}

// Checks the certificate ID put into a request, then how two IDs compare when the algorithm, the
// serial number or the hash length differs.
TEST_F(ToolkitPkcs7Build, OcspCertificateIds)
{
    X509* ca = loadCert(pki_->ca().certPem);
    OCSP_CERTID* id = nullptr;
    const unsigned char nonce[16] = {1, 2, 3};
    OCSP_REQUEST* request = qzxCrypt_CreateOCSPRequest(nullptr, ca, aliceCert_, EVP_sha1(), nonce, 16, 0, &id);
    ASSERT_NE(request, nullptr);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(OCSP_request_onereq_count(request), 1);
    // The returned ID is the request's own object and not a copy, so it is released with the
    // request and must not be freed or used after it.
    EXPECT_EQ(OCSP_onereq_get0_id(OCSP_request_onereq_get0(request, 0)), id);

    // The same ID with another hash algorithm identifier compares equal.
    unsigned char* bytes = nullptr;
    const int length = i2d_OCSP_CERTID(id, &bytes);
    std::string patched(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
    OPENSSL_free(bytes);
    const std::string sha1Oid("\x06\x05\x2B\x0E\x03\x02\x1A", 7);
    const std::size_t at = patched.find(sha1Oid);
    ASSERT_NE(at, std::string::npos);
    // Changing the last byte of the identifier keeps its length, so the surrounding DER still
    // parses and the hashes and serial number stay equal.
    patched[at + 6] = 0x1D;
    const auto* cursor = reinterpret_cast<const unsigned char*>(patched.data());
    OCSP_CERTID* other = d2i_OCSP_CERTID(nullptr, &cursor, static_cast<long>(patched.size()));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(qzxCrypt_CERT_ID_cmp(id, other), 0);
    // Same issuer and hash as the request's ID, so the serial number alone makes the difference.
    OCSP_CERTID* bobId = OCSP_cert_id_new(EVP_sha1(), X509_get_subject_name(ca), X509_get0_pubkey_bitstr(ca),
                                          X509_get_serialNumber(bobCert_));
    EXPECT_NE(qzxCrypt_CERT_ID_cmp(id, bobId), 0);
    OCSP_CERTID* sha256Id = OCSP_cert_id_new(EVP_sha256(), X509_get_subject_name(ca), X509_get0_pubkey_bitstr(ca),
                                             X509_get_serialNumber(aliceCert_));
    EXPECT_EQ(qzxCrypt_CERT_ID_cmp(sha256Id, id), 12); // 32 - 20: the name hashes' lengths
    OCSP_CERTID_free(sha256Id);
    OCSP_CERTID_free(bobId);
    OCSP_CERTID_free(other);
    OCSP_REQUEST_free(request);
    X509_free(ca);
}

// Runs a table of signed responses through the validator, varying how the responder is identified,
// which certificate is expected and what the nonce extension holds.
TEST_F(ToolkitPkcs7Build, OcspResponderAndNonce)
{
    unsigned char nonce[16];
    for (int at = 0; at < 16; ++at)
        nonce[at] = static_cast<unsigned char>(0xA0 + at);
    // Builds a response signed by Alice's key, which the caller frees. The value becomes the raw
    // nonce extension content, and an empty one means no extension at all.
    const auto response = [&](unsigned long idFlag, const std::string& value) {
        OCSP_BASICRESP* basic = OCSP_BASICRESP_new();
        if (!value.empty()) {
            ASN1_OCTET_STRING* raw = ASN1_OCTET_STRING_new();
            ASN1_OCTET_STRING_set(raw, reinterpret_cast<const unsigned char*>(value.data()),
                                  static_cast<int>(value.size()));
            X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, NID_id_pkix_OCSP_Nonce, 0, raw);
            // Added before signing, because the signature covers the response extensions. The call
            // stores a copy, so ext and raw are freed here.
            OCSP_BASICRESP_add_ext(basic, ext, -1);
            X509_EXTENSION_free(ext);
            ASN1_OCTET_STRING_free(raw);
        }
        BIO* in = BIO_new_file(alice_->keyPem.c_str(), "r");
        EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
        BIO_free(in);
        // The responder is identified by name unless OCSP_RESPID_KEY asks for the key hash. No
        // certificates are embedded, so the validator has to rely on the one passed to it.
        OCSP_basic_sign(basic, aliceCert_, key, EVP_sha256(), nullptr, OCSP_NOCERTS | idFlag);
        EVP_PKEY_free(key);
        return basic;
    };
    // The nonce is wrapped as a DER OCTET STRING: tag 04, length 0x10 = 16, then the 16 bytes, 18
    // in all.
    const std::string good = std::string("\x04\x10", 2) + std::string(reinterpret_cast<char*>(nonce), 16);
    // Alice signs every row. Expecting Bob fails on the responder's name when the ID is a name,
    // but on the signature when it is a key hash. The nonce rows cover one trailing byte, the
    // right length with a wrong value, and a missing extension. The last row shows that a null
    // responder and a null nonce leave nothing to complain about.
    const struct {
        unsigned long idFlag;
        std::string extension;
        X509* responder;
        bool withNonce;
        uint32_t expected;
    } cases[] = {
        {0, good, aliceCert_, true, 0},
        {OCSP_RESPID_KEY, good, aliceCert_, true, 0},
        {0, good, bobCert_, true, QZX_OCSP_RESPONDER_MISMATCH},
        {OCSP_RESPID_KEY, good, bobCert_, true, QZX_SIGNATURE_MISMATCH},
        {0, good + "x", nullptr, true, QZX_OCSP_NONCE},
        {0, std::string("\x04\x10", 2) + std::string(16, 'z'), nullptr, true, QZX_OCSP_NONCE},
        {0, "", nullptr, true, QZX_OCSP_NONCE},
        {0, "", nullptr, false, 0},
    };
    for (const auto& c : cases) {
        OCSP_BASICRESP* basic = response(c.idFlag, c.extension);
        // The length stays 16 even when the nonce is null. On failure the extension size and ID
        // flag are printed to identify the row.
        EXPECT_EQ(qzxCrypt_Validate_OCSP_RESPONSE(c.responder, basic, c.withNonce ? nonce : nullptr, 16), c.expected)
            << c.extension.size() << " " << c.idFlag;
        OCSP_BASICRESP_free(basic);
    }
}

// OpenSSL's ERR_get_error hands out the oldest error first; the functions here must hand out the
// newest. No fixture is used, so the test empties the queue itself.
TEST(ToolkitErrorQueue, NewestFirst)
{
    ERR_clear_error();
    EXPECT_EQ(ERR_get_last_error(), 0ul);
    ERR_raise_data(ERR_LIB_PKCS7, 105, "first %d", 1);
    ERR_raise(ERR_LIB_PKCS7, 119);
    const char* file = nullptr;
    int line = -1;
    const char* data = nullptr;
    int flags = -1;
    // With 0 as the first argument the entry stays queued: the following ERR_get_last_error
    // returns 119 again and removes it, which uncovers 105.
    const unsigned long newest = get_last_error_values(0, &file, &line, &data, &flags);
    EXPECT_EQ(ERR_GET_REASON(newest), 119);
    EXPECT_NE(std::string(file), "NA");
    EXPECT_GT(line, 0);
    // An error raised without text gives an empty string and zero flags, not a null pointer.
    EXPECT_STREQ(data, "");
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_get_last_error()), 119);
    EXPECT_EQ(ERR_GET_REASON(get_last_error_values(0, &file, &line, &data, &flags)), 105);
    EXPECT_STREQ(data, "first 1");
    EXPECT_EQ(ERR_GET_REASON(ERR_get_last_error()), 105);
    // Both entries have been removed, and an empty queue answers 0.
    EXPECT_EQ(ERR_get_last_error(), 0ul);
}

} // namespace
