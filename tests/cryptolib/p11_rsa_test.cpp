// Token keys as OpenSSL RSA keys: signatures and decryptions made on the
// token through OpenSSL's own interfaces, cross-checked with the openssl
// command line; limits, module failures and keys whose token is gone.
#define OPENSSL_SUPPRESS_DEPRECATED // RSA_sign and the RSA object's ex-data

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <vector>

#include "p11/p11_internal.h"
#include "p11/p11_share.h"
#include "p11_key_test_util.h"
#include "p11_test_util.h"
#include "support/shim_control.h"
#include "support/softhsm.h"
#include "support/test_pki.h"
#include "orvane/OpenSslPtr.h"

namespace orvane::test {
namespace {

using ::testing::ElementsAre;

using BioPtr = orvane::OsslPtr<BIO, BIO_free>;

using Pkcs7Ptr = orvane::OsslPtr<PKCS7, PKCS7_free>;

// BIO_get_mem_data lends a pointer into the BIO's own buffer, so the bytes are copied to outlive
// it. An empty BIO gives an empty result.
Bytes bioBytes(BIO *bio)
{
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    return Bytes(data, data + len);
}

// Takes the message itself, as EVP_DigestVerify does the SHA-256 hashing. Just a result of 1
// counts as verified, so a wrong signature (0) and an error (negative) both come out as false. The
// context is freed on each path by its deleter.
bool digestVerify(EVP_PKEY *pkey, const Bytes &message, const Bytes &signature)
{
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

// Every queued entry's text, the queue left empty.
std::vector<std::string> drainErrors()
{
    // The loop ends because takeError removes the entry it returns.
    std::vector<std::string> texts;
    while (!queueEmpty())
        texts.push_back(takeError().text);
    return texts;
}

const Bytes kMessage = bytesOf("transfer 100.00 to account 0042");

class P11RsaTest : public SoftHsmTest {
protected:
    void SetUp() override { ERR_clear_error(); }
    void TearDown() override { ERR_clear_error(); }

    // A token holding an RSA key of `bits` and its certificate.
    IssuedCert putKey(const std::string &tokenLabel, int bits)
    {
        // The token label also serves as the subject and as the name the certificate is issued
        // under, so tokens of one test need different labels. The tokens have to be in place
        // before the module's slots are listed.
        CertSpec spec = certSpec("/CN=" + tokenLabel, "digitalSignature,keyEncipherment");
        spec.keyType = "rsa:" + std::to_string(bits);
        IssuedCert cert = pki.issue(tokenLabel, spec);
        const Token token = hsm.initToken(tokenLabel);
        // Key and certificate share the identifier "a1", and putKey adds one of each, which is
        // what lets loginKey take the first certificate.
        hsm.importKey(token, cert.keyPem, "a1", "key");
        hsm.writeCertificate(token, cert.certDer, "a1", "cert");
        return cert;
    }

    // Logs in to the token and finds the private key of its certificate.
    static PKCS11_KEY *loginKey(LoadedModule &module, const std::string &tokenLabel)
    {
        // The key returned belongs to the token's cached list and lives as long as that list or a
        // share of the record. Null means that the listing failed, that there was no certificate,
        // or that no key matched it.
        PKCS11_SLOT *slot = module.slot(tokenLabel);
        EXPECT_EQ(0, PKCS11_login(slot, 1, "1234"));
        PKCS11_CERT *certs = nullptr;
        unsigned int ncerts = 0;
        if (PKCS11_enumerate_certs(slot->token, &certs, &ncerts) != 0 || ncerts == 0)
            return nullptr;
        return PKCS11_find_by_X509Cert(slot->token, certs[0].x509, 1);
    }

    TestPki pki;
    // Messages, signatures and ciphertexts pass to and from the openssl command through files in
    // this directory.
    TempDir files{"orvane-rsa"};
};

TEST_F(P11RsaTest, KeyObjectIsBuiltOnceAndCarriesItsRecord)
{
    const IssuedCert cert = putKey("Card", 2048);
    LoadedModule module(hsm.module());
    PKCS11_KEY *key = loginKey(module, "Card");
    ASSERT_NE(nullptr, key);

    // The first call builds the object and stores it in the record's evp_key. Later calls, for the
    // public key too, return that same object. It stays owned by the record, so the test does not
    // free it.
    EVP_PKEY *pkey = PKCS11_get_private_key(key);
    ASSERT_NE(nullptr, pkey);
    EXPECT_EQ(pkey, key->evp_key);
    EXPECT_EQ(pkey, PKCS11_get_private_key(key));
    EXPECT_EQ(pkey, PKCS11_get_public_key(key));

    const RSA *rsa = EVP_PKEY_get0_RSA(pkey);
    ASSERT_NE(nullptr, rsa);
    // Slot 0 of the ex-data leads from OpenSSL's object back to the token record. The engine's
    // signing path below gets its key from there.
    EXPECT_EQ(key, RSA_get_ex_data(rsa, 0));
    EXPECT_EQ(PKCS11_get_rsa_method(), RSA_get_method(rsa));
    EXPECT_EQ(nullptr, RSA_get0_d(rsa)); // the private numbers stay on the token
    EXPECT_EQ(256, EVP_PKEY_get_size(pkey));
    // The public half is the certificate's (what PKCS#7 signing checks first).
    X509Ptr x509 = readCertificate(cert.certPem);
    // Compares only the public numbers, so it succeeds although the private exponent is absent.
    EXPECT_EQ(1, X509_check_private_key(x509.get(), pkey));
    EXPECT_TRUE(queueEmpty());
}

TEST_F(P11RsaTest, SignaturesOfEveryKeySizeVerifyWithOpenssl)
{
    const int sizes[] = {1024, 2048, 3072};
    // All tokens are created before the module is loaded. The order follows sizes, so certs[i]
    // belongs to the key of sizes[i] bits.
    std::vector<IssuedCert> certs;
    for (int bits : sizes)
        certs.push_back(putKey("K" + std::to_string(bits), bits));
    LoadedModule module(hsm.module());

    for (size_t i = 0; i < certs.size(); ++i) {
        const int bits = sizes[i];
        SCOPED_TRACE(bits);
        PKCS11_KEY *key = loginKey(module, "K" + std::to_string(bits));
        EVP_PKEY *pkey = PKCS11_get_private_key(key);
        ASSERT_NE(nullptr, pkey);

        const Bytes signature = digestSign(pkey, kMessage);
        // An RSA signature is as long as the modulus: 128 bytes for 1024 bits, 256 for 2048 and
        // 384 for 3072.
        ASSERT_EQ(static_cast<size_t>(bits / 8), signature.size());
        // The openssl command checks against the public key from the certificate, so this does not
        // depend on the numbers read from the token. The next check uses the token's own key
        // object.
        EXPECT_TRUE(opensslVerifiesSha256(files, publicKeyFile(files, certs[i].certPem), kMessage, signature));
        EXPECT_TRUE(digestVerify(pkey, kMessage, signature));

        // The engine's own path for a digest it has computed: the record taken
        // back out of the RSA object and PKCS11_sign with a 4096-byte buffer.
        // PKCS#1 v1.5 is deterministic, so every path gives the same bytes.
        const Bytes digest = sha256(kMessage);
        auto *fromRsa = static_cast<PKCS11_KEY *>(RSA_get_ex_data(EVP_PKEY_get0_RSA(pkey), 0));
        Bytes direct(4096);
        unsigned int len = 0;
        ASSERT_EQ(1, PKCS11_sign(NID_sha256, digest.data(), static_cast<unsigned int>(digest.size()), direct.data(),
                                 &len, fromRsa));
        // The buffer is larger than any of these signatures, so it is cut to the length reported
        // before the comparison.
        direct.resize(len);
        EXPECT_EQ(signature, direct);

        // The get1 form adds a reference that RSA_free below gives back, while the get0 form used
        // above only borrows.
        RSA *rsa = EVP_PKEY_get1_RSA(pkey);
        Bytes viaRsa(static_cast<size_t>(RSA_size(rsa)));
        ASSERT_EQ(
            1, RSA_sign(NID_sha256, digest.data(), static_cast<unsigned int>(digest.size()), viaRsa.data(), &len, rsa));
        RSA_free(rsa);
        EXPECT_EQ(signature, viaRsa);
    }
    EXPECT_TRUE(queueEmpty());
}

TEST_F(P11RsaTest, DecryptsWhatOpensslEncryptedForTheCertificate)
{
    const IssuedCert cert = putKey("Card", 2048);
    LoadedModule module(hsm.module());
    PKCS11_KEY *key = loginKey(module, "Card");
    EVP_PKEY *pkey = PKCS11_get_private_key(key);
    ASSERT_NE(nullptr, pkey);

    const Bytes plain = bytesOf("session key 0123456789abcdef");
    const std::string encrypted = files.file("encrypted");
    // With no padding option, pkeyutl uses PKCS#1 v1.5, the one padding that
    // PKCS11_private_decrypt accepts here.
    runChecked({"openssl", "pkeyutl", "-encrypt", "-certin", "-inkey", cert.certPem, "-in",
                writeFile(files, "plain", plain), "-out", encrypted});
    const Bytes cipher = readBytes(encrypted);

    Bytes out;
    ASSERT_TRUE(evpDecrypt(pkey, cipher, &out));
    EXPECT_EQ(plain, out);

    // As large as the modulus, so any plaintext of this key fits: with 11 bytes of padding it can
    // be at most 245 bytes.
    Bytes direct(256);
    EXPECT_EQ(static_cast<int>(plain.size()), PKCS11_private_decrypt(static_cast<int>(cipher.size()), cipher.data(),
                                                                     direct.data(), key, RSA_PKCS1_PADDING));
    // The return value is the plaintext length. What lies behind it in the buffer is not part of
    // the answer.
    EXPECT_EQ(plain, Bytes(direct.begin(), direct.begin() + static_cast<long>(plain.size())));

    ::testing::internal::CaptureStdout();
    // The refusal is reported on standard output, not on the error queue, so it has to be captured
    // here, and the queue is still empty at the end.
    EXPECT_EQ(
        -1, PKCS11_private_decrypt(static_cast<int>(cipher.size()), cipher.data(), direct.data(), key, RSA_NO_PADDING));
    EXPECT_EQ("pkcs11 engine: only RSA_PKCS1_PADDING allowed so far\n", ::testing::internal::GetCapturedStdout());
    // A missing key is refused with -1 and queues nothing either.
    EXPECT_EQ(-1, PKCS11_private_decrypt(static_cast<int>(cipher.size()), cipher.data(), direct.data(), nullptr,
                                         RSA_PKCS1_PADDING));
    EXPECT_TRUE(queueEmpty());
}

TEST_F(P11RsaTest, Pkcs7SigningAndDecryptionReachTheToken)
{
    const IssuedCert cert = putKey("Card", 2048);
    LoadedModule module(hsm.module());
    EVP_PKEY *pkey = PKCS11_get_private_key(loginKey(module, "Card"));
    ASSERT_NE(nullptr, pkey);
    X509Ptr x509 = readCertificate(cert.certPem);

    // Signed data, checked by openssl smime.
    BioPtr content(BIO_new_mem_buf(kMessage.data(), static_cast<int>(kMessage.size())));
    // PKCS7_BINARY keeps OpenSSL from rewriting line ends as for text mail. The content is
    // embedded, since no detached flag is given, so the verifying command can write it out again
    // for the comparison.
    Pkcs7Ptr signedData(PKCS7_sign(x509.get(), pkey, nullptr, content.get(), PKCS7_BINARY));
    ASSERT_NE(nullptr, signedData);
    BioPtr der(BIO_new(BIO_s_mem()));
    ASSERT_EQ(1, i2d_PKCS7_bio(der.get(), signedData.get()));
    const std::string signedFile = writeFile(files, "signed.p7", bioBytes(der.get()));
    const std::string verifiedContent = files.file("verified");
    // -noverify skips the check of the signer's certificate chain. The signature itself is still
    // checked.
    EXPECT_EQ(0, runProcess({"openssl", "smime", "-verify", "-noverify", "-binary", "-inform", "DER", "-in", signedFile,
                             "-out", verifiedContent})
                     .status);
    EXPECT_EQ(kMessage, readBytes(verifiedContent));

    // Enveloped data made by openssl smime, opened on the token.
    const Bytes plain = bytesOf("the statement of account");
    const std::string envelope = files.file("enveloped.p7");
    runChecked({"openssl", "smime", "-encrypt", "-binary", "-aes128", "-outform", "DER", "-in",
                writeFile(files, "statement", plain), "-out", envelope, cert.certPem});
    const Bytes envelopeDer = readBytes(envelope);
    // d2i_PKCS7 moves the pointer it is given, so it gets a separate cursor.
    const unsigned char *cursor = envelopeDer.data();
    Pkcs7Ptr enveloped(d2i_PKCS7(nullptr, &cursor, static_cast<long>(envelopeDer.size())));
    ASSERT_NE(nullptr, enveloped);
    BioPtr opened(BIO_new(BIO_s_mem()));
    // The token's key unwraps the AES key, and the certificate selects the matching recipient
    // entry. OpenSSL then decrypts the content itself.
    ASSERT_EQ(1, PKCS7_decrypt(enveloped.get(), pkey, x509.get(), opened.get(), 0));
    EXPECT_EQ(plain, bioBytes(opened.get()));
    EXPECT_TRUE(queueEmpty());
}

TEST_F(P11RsaTest, KeyCutOffFromItsTokenFailsCleanly)
{
    putKey("Card", 2048);
    LoadedModule module(hsm.module());
    // The share keeps the record alive through the relist below. A bare pointer would be left
    // dangling.
    std::shared_ptr<PKCS11_KEY> held = pkcs11_share_key(loginKey(module, "Card"));
    ASSERT_NE(nullptr, held);
    EVP_PKEY *pkey = PKCS11_get_private_key(held.get());
    ASSERT_NE(nullptr, pkey);
    // Signature and ciphertext are made while the token is still there, so the failures below can
    // be blamed on its loss alone.
    const Bytes signature = digestSign(pkey, kMessage);
    ASSERT_FALSE(signature.empty());
    const Bytes cipher = publicEncrypt(pkey, bytesOf("secret"));
    ASSERT_FALSE(cipher.empty());

    module.relist(); // the slots are released: the token is gone

    EXPECT_TRUE(digestSign(pkey, kMessage).empty());
    // Contains is used because OpenSSL may queue entries of its own on top of the layer's.
    EXPECT_THAT(drainErrors(), ::testing::Contains("error:8000A40A:PKCS11 library:PKCS11_rsa_sign:no token available"));
    Bytes out;
    EXPECT_FALSE(evpDecrypt(pkey, cipher, &out));
    EXPECT_THAT(drainErrors(),
                ::testing::Contains("error:8000840A:PKCS11 library:PKCS11_rsa_decrypt:no token available"));
    Bytes buffer(256);
    unsigned int len = 0;
    const Bytes digest = sha256(kMessage);
    // Called directly, the signing function reports the loss as 0. Its queue entry is not examined
    // again and is cleared next, so it does not reach later checks.
    EXPECT_EQ(0, PKCS11_sign(NID_sha256, digest.data(), 32, buffer.data(), &len, held.get()));
    ERR_clear_error();
    // Verification needs only the public numbers.
    EXPECT_TRUE(digestVerify(pkey, kMessage, signature));
}

TEST_F(P11RsaTest, KeyObjectHeldPastItsListFailsCleanly)
{
    putKey("Card", 2048);
    LoadedModule module(hsm.module());
    PKCS11_KEY *key = loginKey(module, "Card");
    EVP_PKEY *pkey = PKCS11_get_private_key(key);
    ASSERT_NE(nullptr, pkey);
    // This reference keeps the key object alive, but not the record behind it. The matching
    // EVP_PKEY_free is at the end of the test.
    EVP_PKEY_up_ref(pkey); // held without a share of the record

    pkcs11_destroy_keys(module.token("Card")); // releases the records

    // The released record must be taken out of the surviving object. Otherwise the signing call
    // below would follow a pointer to freed memory.
    EXPECT_EQ(nullptr, RSA_get_ex_data(EVP_PKEY_get0_RSA(pkey), 0));
    EXPECT_TRUE(digestSign(pkey, kMessage).empty());
    ERR_clear_error();
    EVP_PKEY_free(pkey);
}

// Through the forwarding module, which logs what reaches the module and
// injects its failures.
class P11RsaShimTest : public P11RsaTest {
protected:
    void SetUp() override
    {
        // The base class clears the error queue first. Both tokens are then in place before a test
        // loads the module.
        P11RsaTest::SetUp();
        card = putKey("Card", 2048);
        putKey("Small", 1024);
    }

    // Forwards to the real SoftHSM module, so calls that are neither failed nor altered give true
    // results.
    ShimControl shim{SoftHsm::kModulePath};
    IssuedCert card;
};

TEST_F(P11RsaShimTest, MessagesThatDoNotFitNeverReachTheModule)
{
    LoadedModule module(ShimControl::module());
    PKCS11_KEY *key = loginKey(module, "Card");
    PKCS11_KEY *small = loginKey(module, "Small");
    ASSERT_TRUE(key != nullptr && small != nullptr);
    shim.logCalls();

    Bytes signature(4096);
    unsigned int len = 0;
    // The bytes are arbitrary: signing wraps a finished digest and checks its length, not its
    // origin.
    const Bytes digest(32, 0x5a);
    EXPECT_EQ(1, PKCS11_sign(NID_sha256, digest.data(), 32, signature.data(), &len, key));
    // The DigestInfo for SHA-256 is a 19-byte prefix and the 32-byte digest, 51 in all. The
    // signature is as long as the 2048-bit modulus whatever the input length.
    EXPECT_EQ(256U, len); // over the 51-byte DigestInfo

    // MD5 and SHA-1 side by side: exactly 36 bytes, signed as they are.
    const Bytes md5sha1(36, 0xa5);
    // One byte short is refused, although 35 bytes would fit the key.
    EXPECT_EQ(0, PKCS11_sign(NID_md5_sha1, md5sha1.data(), 35, signature.data(), &len, key));
    ASSERT_EQ(1, PKCS11_sign(NID_md5_sha1, md5sha1.data(), 36, signature.data(), &len, key));
    signature.resize(len);
    const std::string recovered = files.file("recovered");
    // Recovering undoes the padding and shows what was signed. Getting the same 36 bytes back
    // proves that no DigestInfo was put around them.
    runChecked({"openssl", "pkeyutl", "-verifyrecover", "-pubin", "-inkey", publicKeyFile(files, card.certPem), "-in",
                writeFile(files, "md5sha1.sig", signature), "-out", recovered});
    EXPECT_EQ(md5sha1, readBytes(recovered));

    // A type without an object identifier has no DigestInfo.
    signature.resize(4096);
    EXPECT_EQ(0, PKCS11_sign(NID_undef, digest.data(), 32, signature.data(), &len, key));
    EXPECT_EQ(0, PKCS11_sign(99999, digest.data(), 32, signature.data(), &len, key));

    // 1024 bits: 117 bytes and the 11 bytes of padding fill the modulus.
    const Bytes input(118, 0x11);
    EXPECT_EQ(128, PKCS11_private_encrypt(117, input.data(), signature.data(), small, RSA_PKCS1_PADDING));
    EXPECT_EQ(-1, PKCS11_private_encrypt(118, input.data(), signature.data(), small, RSA_PKCS1_PADDING));
    // The length is fine here, so the padding alone is the reason for the refusal.
    EXPECT_EQ(-1, PKCS11_private_encrypt(117, input.data(), signature.data(), small, RSA_NO_PADDING));

    // The log holds the input length of each call that got through. The refused ones, with 35
    // bytes, an unknown digest type, 118 bytes or no padding, must be absent, so the comparison is
    // exact.
    EXPECT_THAT(shim.calls("C_Sign"), ElementsAre("51", "36", "117"));
    EXPECT_TRUE(queueEmpty());
}

TEST_F(P11RsaShimTest, ModuleFailuresAndWrongSignatureLengths)
{
    LoadedModule module(ShimControl::module());
    PKCS11_KEY *key = loginKey(module, "Card");
    EVP_PKEY *pkey = PKCS11_get_private_key(key);
    ASSERT_NE(nullptr, pkey);
    const Bytes digest = sha256(kMessage);
    Bytes signature(4096);
    unsigned int len = 0;

    // Failures injected at the start of the operation, so that none stays
    // active inside SoftHSM behind the forwarding module.
    shim.fail("C_SignInit", CKR_DEVICE_ERROR);
    EXPECT_EQ(0, PKCS11_sign(NID_sha256, digest.data(), 32, signature.data(), &len, key));
    // The module's CKR_DEVICE_ERROR, 0x30, becomes the reason in the low 12 bits of 0x8000A030.
    // The 0x00A above it stands for PKCS11_rsa_sign.
    EXPECT_EQ("error:8000A030:PKCS11 library:PKCS11_rsa_sign:Device error", takeError().text);
    EXPECT_TRUE(queueEmpty());
    EXPECT_TRUE(digestSign(pkey, kMessage).empty());
    ERR_clear_error();

    // A 255-byte answer for a 2048-bit key is no signature.
    shim.clear();
    shim.signLength(255);
    // The same buffer serves as input and output, and its contents do not matter. A failure is -1
    // from this function and 0 from PKCS11_sign, so callers cannot test both the same way.
    EXPECT_EQ(-1, PKCS11_private_encrypt(51, signature.data(), signature.data(), key, RSA_PKCS1_PADDING));
    EXPECT_EQ(0, PKCS11_sign(NID_sha256, digest.data(), 32, signature.data(), &len, key));
    // The module reported success, so there is no module code to pass on and nothing is queued.
    EXPECT_TRUE(queueEmpty());

    // A failed decryption is 0 here, and a failure (not an empty plaintext)
    // through OpenSSL.
    shim.clear();
    shim.fail("C_DecryptInit", CKR_ENCRYPTED_DATA_INVALID);
    // Encryption uses the public numbers, so it works while the decryption failure is injected.
    const Bytes cipher = publicEncrypt(pkey, bytesOf("secret"));
    Bytes plain(256);
    // A 0 stands for a failure of the module, while the refusals of a wrong padding or a null key
    // give -1.
    EXPECT_EQ(0, PKCS11_private_decrypt(static_cast<int>(cipher.size()), cipher.data(), plain.data(), key,
                                        RSA_PKCS1_PADDING));
    EXPECT_EQ("error:80008040:PKCS11 library:PKCS11_rsa_decrypt:Encrypted data invalid", takeError().text);
    EXPECT_FALSE(evpDecrypt(pkey, cipher, &plain));
    ERR_clear_error();

    shim.clear();
    // Verifying through this function is not supported. Signatures are checked with the key
    // object's public numbers instead, as digestVerify does.
    EXPECT_EQ(-1, PKCS11_verify(NID_sha256, digest.data(), 32, signature.data(), 256, key));
    EXPECT_EQ("error:8000B404:PKCS11 library:PKCS11_rsa_verify:Not supported", takeError().text);
}

TEST_F(P11RsaShimTest, UnreadableModulusGivesNoKeyObject)
{
    LoadedModule module(ShimControl::module());
    PKCS11_SLOT *slot = module.slot("Card");
    ASSERT_EQ(0, PKCS11_login(slot, 1, "1234"));
    PKCS11_CERT *certs = nullptr;
    PKCS11_KEY *keys = nullptr;
    unsigned int n = 0;
    // Both lists are read before the failure is injected, so what fails later is the reading of
    // the key's numbers and not the listing.
    ASSERT_EQ(0, PKCS11_enumerate_certs(slot->token, &certs, &n));
    ASSERT_EQ(0, PKCS11_enumerate_keys(slot->token, &keys, &n));
    ASSERT_EQ(1U, n);

    shim.fail("C_GetAttributeValue", CKR_DEVICE_ERROR);
    EXPECT_EQ(nullptr, PKCS11_get_private_key(&keys[0]));
    // The failure is not remembered: evp_key stays null, so a later call can try again.
    EXPECT_EQ(nullptr, keys[0].evp_key);
    // The lookup needs the key's public numbers to compare with the certificate, so an unreadable
    // key counts as no match.
    EXPECT_EQ(nullptr, PKCS11_find_by_X509Cert(slot->token, certs[0].x509, 1));
    ERR_clear_error();

    shim.clear();
    EXPECT_EQ(&keys[0], PKCS11_find_by_X509Cert(slot->token, certs[0].x509, 1));
    // No key object was asked for since the failure, so the lookup itself built and stored it.
    EXPECT_NE(nullptr, keys[0].evp_key);
}

} // namespace
} // namespace orvane::test
