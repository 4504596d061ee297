// RSAUtility's signing, request, PKCS#12, digest, AES and filter helpers;
// signatures, requests, PKCS#12 files and ciphertexts are checked with the
// openssl command line.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include "PfxTestFiles.h"
#include "RSAUtility.h"
#include "support/process.h"
#include "support/test_pki.h"

namespace {

using orvane::SecretString;
using orvane::test::IssuedCert;
using orvane::test::runChecked;
using orvane::test::runProcess;
using Bytes = RSAUtility::Bytes;

Bytes bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

X509Ptr readCert(const std::string& pemPath)
{
    const orvane::OsslPtr<BIO, BIO_free> bio(BIO_new_file(pemPath.c_str(), "r"));
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

class RSAUtilityOperationsTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        pki_ = new orvane::test::TestPki();
        signer_ = new IssuedCert(pki_->issue(
            "signer", orvane::test::certSpec("/C=TW/O=Bank/CN=Signer", "digitalSignature,keyEncipherment")));
        pfx_ = new std::string(pki_->makePfx("signer", *signer_, "pw"));
        publicKey_ = new std::string(pki_->dir().file("signer.pub"));
        runChecked({"openssl", "pkey", "-in", signer_->keyPem, "-pubout", "-out", *publicKey_});
    }
    static void TearDownTestSuite()
    {
        delete publicKey_;
        delete pfx_;
        delete signer_;
        delete pki_;
    }

    P12Ptr signerP12() { return rsa_.getP12FromData(fileBytes(*pfx_)); }

    // openssl's verdict on a PKCS#1 v1.5 signature (base64) of the digest.
    bool opensslVerifies(const std::string& digestHex, const std::string& digestName, const std::string& b64Signature)
    {
        const std::string digest = pki_->dir().file("digest.bin");
        const std::string signature = pki_->dir().file("signature.bin");
        writeFile(digest, CreateDataWithHexString(digestHex));
        writeFile(signature, CommonUtility::b64Decode(b64Signature).value_or(Bytes{}));
        return runProcess({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", *publicKey_, "-in", digest, "-sigfile",
                           signature, "-pkeyopt", "digest:" + digestName})
                   .status == 0;
    }

    static orvane::test::TestPki* pki_;
    static IssuedCert* signer_;
    static std::string* pfx_;
    static std::string* publicKey_;
    RSAUtility rsa_;
};

orvane::test::TestPki* RSAUtilityOperationsTest::pki_ = nullptr;
IssuedCert* RSAUtilityOperationsTest::signer_ = nullptr;
std::string* RSAUtilityOperationsTest::pfx_ = nullptr;
std::string* RSAUtilityOperationsTest::publicKey_ = nullptr;

TEST_F(RSAUtilityOperationsTest, Pkcs7SignatureVerifiesWithOpenssl)
{
    const P12Ptr p12 = signerP12();
    const Bytes content = bytesOf("PKCS#7 content \x01\x02 bytes");
    for (const auto& [flags, digestName] :
         std::vector<std::pair<unsigned long, std::string>>{{0, "sha256"}, {0x1000, "md5"}}) {
        Bytes signature;
        ASSERT_EQ(rsa_.signPkcs7(p12.get(), SecretString("pw"), flags, content, signature), 0);
        const std::string der = pki_->dir().file("signed-" + digestName + ".p7");
        writeFile(der, signature);
        const std::string printed = runChecked({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", der});
        EXPECT_NE(printed.find("algorithm: " + digestName), std::string::npos) << printed;
        EXPECT_NE(printed.find("CN=Signer"), std::string::npos) << "signer certificate included";
    }
    Bytes signature;
    ASSERT_EQ(rsa_.signPkcs7(p12.get(), SecretString("pw"), content, signature), 0);
    const std::string der = pki_->dir().file("signed.p7");
    const std::string out = pki_->dir().file("signed.out");
    writeFile(der, signature);
    runChecked({"openssl", "cms", "-verify", "-inform", "DER", "-in", der, "-binary", "-CAfile", pki_->ca().certPem,
                "-purpose", "any", "-out", out});
    EXPECT_EQ(fileBytes(out), content);

    EXPECT_EQ(rsa_.signPkcs7(p12.get(), SecretString("bad"), content, signature), 5208);
}

TEST_F(RSAUtilityOperationsTest, Pkcs1SignaturesOfDigestsAndPaddedBlocks)
{
    const std::string sha1 = "A9993E364706816ABA3E25717850C26C9CD0D89D";
    const std::string sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const std::string sha384 = std::string(96, '3');
    const std::string sha512 = std::string(128, '5');
    const P12Ptr p12 = signerP12();
    std::string signatures;
    ASSERT_EQ(
        rsa_.signPkcs1(p12.get(), SecretString("pw"), sha1 + "||" + sha256 + "||" + sha384 + "||" + sha512, signatures),
        0);
    std::vector<std::string> all;
    for (std::size_t from = 0;;) {
        const std::size_t at = signatures.find("||", from);
        all.push_back(signatures.substr(from, at - from));
        if (at == std::string::npos)
            break;
        from = at + 2;
    }
    ASSERT_EQ(all.size(), 4u) << signatures;
    EXPECT_TRUE(opensslVerifies(sha1, "sha1", all[0]));
    EXPECT_TRUE(opensslVerifies(sha256, "sha256", all[1]));
    EXPECT_TRUE(opensslVerifies(sha384, "sha384", all[2]));
    EXPECT_TRUE(opensslVerifies(sha512, "sha512", all[3]));

    // A whole padded block (2048-bit key) names its digest by the DigestInfo
    // it holds; its signature is that of the bare digest.
    const std::string digestInfo = "3031300d060960864801650304020105000420";
    const std::string block =
        "0001" + std::string(512 - 4 - 2 - digestInfo.size() - 64, 'F') + "00" + digestInfo + sha256;
    ASSERT_EQ(block.size(), 512u);
    std::string blockSignature;
    ASSERT_EQ(rsa_.signPkcs1(p12.get(), SecretString("pw"), block, blockSignature), 0);
    EXPECT_EQ(blockSignature, all[1]);

    // The raw form signs DigestInfo and digest as they are: the same bytes.
    std::string regSignature;
    ASSERT_EQ(rsa_.signPkcs1Reg(p12.get(), SecretString("pw"), sha256 + "||" + sha256, regSignature), 0);
    EXPECT_EQ(regSignature, all[1] + "||" + all[1]);

    std::string unused;
    EXPECT_EQ(rsa_.signPkcs1(p12.get(), SecretString("pw"), "ABCDEF", unused), -1);
    EXPECT_EQ(rsa_.signPkcs1(p12.get(), SecretString("bad"), sha256, unused), 59301);
    EXPECT_EQ(rsa_.signPkcs1Reg(p12.get(), SecretString("bad"), sha256, unused), 59301);
}

TEST(RSAUtilityHex, CreateDataWithHexString)
{
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"0a1B", {0x0A, 0x1B}},
        {"  xy0a1b", {0x0A, 0x1B}}, // skipped before the first byte
        {"0a-1b", {0x0A}},          // ends the conversion after it
        {"abc", {0xAB, 0xC0}},      // a last single digit is a high half
        {"", {}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(CreateDataWithHexString(text), expected) << text;
}

TEST_F(RSAUtilityOperationsTest, RequestAndItsKeyParseWithOpenssl)
{
    std::string csr;
    SecretString key;
    ASSERT_EQ(rsa_.createCSR("Alice Wang", 2048, csr, key), 0);
    const std::string csrFile = pki_->dir().file("alice.csr");
    const std::string keyFile = pki_->dir().file("alice.key");
    writeFile(csrFile, bytesOf(csr));
    writeFile(keyFile, bytesOf(std::string(key.view())));
    const std::string text = runChecked({"openssl", "req", "-in", csrFile, "-verify", "-noout", "-text"});
    EXPECT_NE(text.find("Version: 1 (0x0)"), std::string::npos) << text;
    EXPECT_NE(text.find("Subject: CN = Alice Wang"), std::string::npos) << text;
    EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos) << text;
    EXPECT_NE(text.find("Exponent: 65537"), std::string::npos) << text;
    EXPECT_NE(text.find("sha256WithRSAEncryption"), std::string::npos) << text;
    EXPECT_EQ(key.view().rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);

    // The request's public key is the key's.
    Bytes fromRequest;
    ASSERT_EQ(rsa_.getPublicKeyData(csr, fromRequest), 0);
    const std::string keyDer = pki_->dir().file("alice.spki");
    runChecked({"openssl", "pkey", "-in", keyFile, "-pubout", "-outform", "DER", "-out", keyDer});
    EXPECT_EQ(fromRequest, fileBytes(keyDer));

    // A CN outside ASCII gives a request without a subject.
    ASSERT_EQ(rsa_.createCSR("王小明", 1024, csr, key), 0);
    writeFile(csrFile, bytesOf(csr));
    EXPECT_EQ(runChecked({"openssl", "req", "-in", csrFile, "-verify", "-noout", "-subject"}),
              "Certificate request self-signature verify OK\nsubject=\n");

    EXPECT_EQ(rsa_.createCSR("", 2048, csr, key), 59315);
    EXPECT_EQ(rsa_.createCSR("Alice", 64, csr, key), 59321);
    EXPECT_EQ(rsa_.getPublicKeyData("-----BEGIN CERTIFICATE REQUEST-----\nAAAA\n", fromRequest), 59331);

    const X509Ptr cert = readCert(signer_->certPem);
    Bytes fromCert;
    ASSERT_EQ(rsa_.getPublicKeyDataFromX509(cert.get(), fromCert), 0);
    const std::string certKeyDer = pki_->dir().file("signer.spki");
    runChecked({"openssl", "pkey", "-pubin", "-in", *publicKey_, "-outform", "DER", "-out", certKeyDer});
    EXPECT_EQ(fromCert, fileBytes(certKeyDer));
    EXPECT_EQ(rsa_.getPublicKeyDataFromX509(nullptr, fromCert), 59335);
}

TEST_F(RSAUtilityOperationsTest, EndEntityCertificateOfPkcs7)
{
    const std::string both = pki_->dir().file("both.p7");
    runChecked({"openssl", "crl2pkcs7", "-nocrl", "-certfile", pki_->ca().certPem, "-certfile", signer_->certPem,
                "-outform", "DER", "-out", both});
    X509Ptr ee;
    X509ListPtr chain;
    ASSERT_EQ(rsa_.getEECert(fileBytes(both), ee, chain), 0);
    EXPECT_EQ(rsa_.getX509NamString(X509_get_subject_name(ee.get())), " O=Bank, C=TW, CN=Signer");
    ASSERT_EQ(sk_X509_num(chain.get()), 1);
    EXPECT_EQ(rsa_.getX509NamString(X509_get_subject_name(sk_X509_value(chain.get(), 0))), " CN=Orvane Test CA");

    const std::string caOnly = pki_->dir().file("ca.p7");
    runChecked({"openssl", "crl2pkcs7", "-nocrl", "-certfile", pki_->ca().certPem, "-outform", "DER", "-out", caOnly});
    EXPECT_EQ(rsa_.getEECert(fileBytes(caOnly), ee, chain), -1);
    EXPECT_EQ(rsa_.getEECert(fileBytes(signer_->certDer), ee, chain), 59337);
}

TEST_F(RSAUtilityOperationsTest, Pkcs12CopySavePasswordChange)
{
    const P12Ptr original = rsa_.getP12FromData(fileBytes(pki_->makePfx("legacy", *signer_, "old", true)));
    const P12Ptr copy = rsa_.cloneP12Cert(original.get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(rsa_.getP12Data(copy.get()), rsa_.getP12Data(original.get()));

    ASSERT_EQ(rsa_.changeMima(copy.get(), SecretString("old"), SecretString("新的")), 0);
    EXPECT_EQ(rsa_.changeMima(copy.get(), SecretString("old"), SecretString("x")), -1);
    const std::string saved = pki_->dir().file("saved.pfx");
    ASSERT_EQ(rsa_.saveP12Cert(copy.get(), saved), 0);
    EXPECT_EQ(rsa_.chkP12FileMima(saved, SecretString("新的")), 0);
    runChecked({"openssl", "pkcs12", "-legacy", "-in", saved, "-passin", "pass:新的", "-nodes", "-noout"});
    EXPECT_EQ(rsa_.getB64EECertData(copy.get(), SecretString("新的")),
              CommonUtility::b64Encode(fileBytes(signer_->certDer)));

    // OpenSSL 3.0 cannot re-protect a PBES2 (AES) file: it fails and the
    // file keeps its old password.
    const P12Ptr modern = signerP12();
    EXPECT_EQ(rsa_.changeMima(modern.get(), SecretString("pw"), SecretString("new")), -1);
    EXPECT_EQ(rsa_.chkP12Mima(modern.get(), SecretString("pw")), 0);

    const P12Ptr p12 = signerP12();
    EXPECT_EQ(rsa_.getB64EECertData(p12.get(), SecretString("bad")), "");
    EXPECT_EQ(rsa_.saveP12Cert(nullptr, pki_->dir().file("none.pfx")), 59309);
    EXPECT_EQ(rsa_.saveP12Cert(p12.get(), pki_->dir().path()), 59311); // a folder
    EXPECT_FALSE(rsa_.cloneP12Cert(nullptr));
}

TEST_F(RSAUtilityOperationsTest, CertificatesFromBase64AndDer)
{
    const Bytes der = fileBytes(signer_->certDer);
    X509Ptr cert;
    ASSERT_EQ(rsa_.getX509(CommonUtility::b64Encode(der), cert), 0);
    EXPECT_EQ(X509_cmp(cert.get(), readCert(signer_->certPem).get()), 0);
    EXPECT_EQ(rsa_.getKeyUsageByX509B64Data(CommonUtility::b64Encode(der)), 160u);
    EXPECT_EQ(rsa_.getKeyUsageByX509Data(der.data(), der.size()), 160u);
    EXPECT_EQ(rsa_.getKeyUsageByX509B64Data("not base64"), 0u);
    EXPECT_EQ(rsa_.getX509(der.data(), der.size() - 1, cert), -1);
}

TEST(RSAUtilityDigest, DigestsAndAesMatchOpenssl)
{
    RSAUtility rsa;
    EXPECT_EQ(rsa.sha256Hex(bytesOf("abc")), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(rsa.sha128Hex(bytesOf("abc")), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(rsa.sha256(bytesOf("")).size(), 32u);

    orvane::test::TempDir dir("orvane-aes");
    // Only the first 16 bytes of key and IV count.
    const Bytes key = bytesOf("0123456789abcdefIGNORED");
    const Bytes iv = bytesOf("fedcba9876543210");
    const Bytes plain = bytesOf("thirty-three bytes of clear text!");
    const auto encrypted = rsa.encryptWithAes(key, iv, plain);
    ASSERT_TRUE(encrypted);
    EXPECT_EQ(encrypted->size(), 48u);
    writeFile(dir.file("enc.bin"), *encrypted);
    const std::string keyHex = CommonUtility::hexEncode(key.data(), 16);
    const std::string ivHex = CommonUtility::hexEncode(iv);
    EXPECT_EQ(
        runChecked({"openssl", "enc", "-d", "-aes-128-cbc", "-K", keyHex, "-iv", ivHex, "-in", dir.file("enc.bin")}),
        std::string(plain.begin(), plain.end()));
    EXPECT_EQ(rsa.decryptWithAes(key, iv, *encrypted), plain);

    // The wrong key fails the padding check: no data.
    Bytes otherKey = key;
    otherKey[0] ^= 1;
    EXPECT_FALSE(rsa.decryptWithAes(otherKey, iv, *encrypted));
    EXPECT_FALSE(rsa.encryptWithAes(key, iv, Bytes{}));
    EXPECT_FALSE(rsa.encryptWithAes(bytesOf("short"), iv, plain));
    EXPECT_FALSE(rsa.decryptWithAes(key, bytesOf("short"), *encrypted));
}

TEST(RSAUtilityFilter, GroupsOfSubjectAndIssuerItems)
{
    const RSAUtility::CertInfo info = {
        {"cn", "Wang Xiao Ming"},
        {"subject", "C=TW,O=Bank,OU=Retail,CN=Wang Xiao Ming"},
        {"issuer", "C=TW,O=Root Authority,CN=Issuing CA"},
        {"serial", "AB12"},
        {"classLevel", "3"},
    };
    struct Case {
        std::string filter;
        unsigned long flags;
        int expected;
    };
    const std::vector<Case> cases = {
        // Partial: parts of the fields.
        {"S_CN=Xiao", 8, 0},
        {"S_O=Ban,I_CN=Issuing", 8, 0},
        {"S_SN=ab12", 8, 0},
        {"S_SN=00AB12", 8, 0},
        {"S_SN= 0ab12 ", 8, 0},
        {"S_SN=AB13", 8, 5014},
        {"S_CL=3,S_OU=Retail", 8, 0},
        {"S_CL=2", 8, 5014},
        {"S_CN=Li", 8, 5014},
        {"I_O=Other", 8, 5015},
        {"", 8, -1},
        // Groups: one match is enough; otherwise the last group's code.
        {"//S_CN=Li//I_O=Root//", 8, 0},
        {"S_CN=Xiao//I_O=Other", 8, 0},
        {"I_O=Other//S_CN=Li", 8, 5014},
        {"S_CN=Li//I_O=Other", 8, 5015},
        // Full: every C, O and OU of the subject listed, equal CN.
        {"S_C=TW,S_O=Bank,S_OU=Retail", 0, 0},
        {"S_C=TW,S_O=Bank,S_OU=Retail,S_CN=Wang Xiao Ming,S_SN=0ab12,S_CL=3", 0, 0},
        {"S_C=TW,S_O=Bank", 0, 5014},
        {"S_C=TW,S_O=Bank,S_OU=Retail,S_CN=Wang", 0, 5014},
        {"S_C=TW,S_O=Bank,S_OU=Retail,I_C=TW,I_O=Root Authority", 0, 0},
        {"S_C=TW,S_O=Bank,S_OU=Retail,I_C=TW", 0, 5015},
        {"S_C=TW,S_O=Bank,S_OU=Retail//S_C=JP", 0, 0},
    };
    RSAUtility rsa;
    for (const Case& c : cases)
        EXPECT_EQ(rsa.filtCertEx(c.filter, c.flags, 0, info), c.expected) << "\"" << c.filter << "\" flags " << c.flags;
}

} // namespace
