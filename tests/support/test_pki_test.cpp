// The test PKI issues what a test asks for, checked with the openssl tool.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "support/process.h"
#include "support/test_pki.h"

namespace orvane::test {
namespace {

using ::testing::HasSubstr;

TEST(TestPki, IssuesCertificatesWithTheRequestedFields)
{
    TestPki pki;
    CertSpec spec;
    spec.subject = "/CN=Alice/O=Orvane";
    spec.keyUsage = "digitalSignature,nonRepudiation";
    // Differs from the 2048-bit default, so the size check below shows that keyType was passed on.
    spec.keyType = "rsa:1024";
    // Month, day, hour, minute and second are 01 to 05 in turn, so a swapped field would show up
    // in the printed dates.
    spec.notBefore = "20200102030405Z";
    spec.notAfter = "20300102030405Z";
    const IssuedCert cert = pki.issue("alice", spec);

    EXPECT_THAT(runChecked({"openssl", "verify", "-CAfile", pki.ca().certPem, cert.certPem}), HasSubstr(": OK"));
    // Read from the DER file, while the verification above used the PEM file, so both outputs of
    // issue are covered.
    const std::string text = runChecked({"openssl", "x509", "-in", cert.certDer, "-inform", "DER", "-noout", "-text"});
    // This is how openssl prints a subject, with spaces and commas, unlike the slash form given to
    // -subj.
    EXPECT_THAT(text, HasSubstr("Subject: CN = Alice, O = Orvane"));
    EXPECT_THAT(text, HasSubstr("Digital Signature, Non Repudiation"));
    EXPECT_THAT(text, HasSubstr("Public-Key: (1024 bit)"));
    EXPECT_THAT(text, HasSubstr("Not Before: Jan  2 03:04:05 2020 GMT"));
    EXPECT_THAT(text, HasSubstr("Not After : Jan  2 03:04:05 2030 GMT"));
    // The key file is the certificate's key.
    EXPECT_EQ(runChecked({"openssl", "x509", "-in", cert.certPem, "-noout", "-pubkey"}),
              runChecked({"openssl", "pkey", "-in", cert.keyPem, "-pubout"}));
}

TEST(TestPki, CertificatesWithoutKeyUsageOrWithEcKeys)
{
    TestPki pki;
    CertSpec spec;
    spec.keyType = "ec:prime256v1";
    const IssuedCert cert = pki.issue("plain", spec);
    const std::string text = runChecked({"openssl", "x509", "-in", cert.certPem, "-noout", "-text"});
    EXPECT_THAT(text, HasSubstr("id-ecPublicKey"));
    // A requested key usage is always written as critical, so the absence of this text shows that
    // the extension was left out.
    EXPECT_THAT(text, ::testing::Not(HasSubstr("Key Usage: critical")));
}

TEST(TestPki, PfxFilesOpenWithTheirPasswordOnly)
{
    TestPki pki;
    const IssuedCert cert = pki.issue("holder", certSpec("/CN=Holder", "keyEncipherment,dataEncipherment"));

    const std::string modern = pki.makePfx("modern", cert, "secret");
    // -info prints the encryption algorithms, and -noout holds back the keys and certificates.
    EXPECT_THAT(runChecked({"openssl", "pkcs12", "-in", modern, "-passin", "pass:secret", "-info", "-noout"}),
                HasSubstr("AES-256-CBC"));
    // Uses runProcess because failure is the expected outcome here and the test needs to look at
    // the exit status.
    EXPECT_NE(0, runProcess({"openssl", "pkcs12", "-in", modern, "-passin", "pass:wrong", "-noout"}).status);

    // Reading this file back needs -legacy as well, since its RC2 encryption is outside OpenSSL
    // 3's default provider.
    const std::string legacy = pki.makePfx("legacy", cert, "secret", true);
    EXPECT_THAT(
        runChecked({"openssl", "pkcs12", "-legacy", "-in", legacy, "-passin", "pass:secret", "-info", "-noout"}),
        HasSubstr("pbeWithSHA1And40BitRC2-CBC"));
}

} // namespace
} // namespace orvane::test
