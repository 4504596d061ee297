// The SoftHSM2 fixture makes the tokens and objects it promises, in a world
// of its own that it leaves behind clean.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/softhsm.h"
#include "support/test_pki.h"

namespace orvane::test {
namespace {

using ::testing::HasSubstr;

class SoftHsmFixtureTest : public SoftHsmTest {};

TEST_F(SoftHsmFixtureTest, TokensWithTheSameLabelAreToldApartBySerial)
{
    // The two tokens share a label but have different user PINs, since the first takes the default
    // "1234". A lookup by label alone would be ambiguous here, which is why the returned Token
    // carries serial and slot.
    const Token first = hsm.initToken("Twin");
    const Token second = hsm.initToken("Twin", "5678");
    EXPECT_NE(first.serial, second.serial);
    EXPECT_NE(first.slotId, second.slotId);
    // Both live in this test's own token folder.
    EXPECT_EQ(2, std::distance(std::filesystem::directory_iterator(hsm.tokenFolder()),
                               std::filesystem::directory_iterator()));
}

TEST_F(SoftHsmFixtureTest, ObjectsOfEveryKindLandOnTheToken)
{
    TestPki pki;
    const IssuedCert signer = pki.issue("signer", certSpec("/CN=Signer", "digitalSignature"));
    const Token token = hsm.initToken("Objects");

    // Key and certificate are stored under the same CKA_ID, the usual PKCS#11 way to pair a
    // private key with its certificate.
    hsm.importKey(token, signer.keyPem, kSignId, "sign key");
    hsm.writeCertificate(token, signer.certPem, kSignId, "sign cert");
    // The signer certificate went in as PEM and this one goes in as DER, so both input forms of
    // writeCertificate are used.
    hsm.writeCertificate(token, pki.ca().certDer, "01", "ca cert");
    hsm.writeData(token, "BasicData", "A123456789");
    hsm.generateKeyPair(token, "EC:prime256v1", kKeyxId, "ec key");
    hsm.writeRawCertificate(token, {'n', 'o', 't', ' ', 'D', 'E', 'R'}, "02", "raw cert");

    const std::string objects = hsm.listObjects(token);
    for (const char *label : {"sign key", "sign cert", "ca cert", "BasicData", "ec key", "raw cert"})
        EXPECT_THAT(objects, HasSubstr(label));
    // kSignId is already the hex form that pkcs11-tool prints. The imported key and its
    // certificate share it, so either one satisfies this check.
    EXPECT_THAT(objects, HasSubstr("ID:         5349474e"));
    // The signer key is RSA by CertSpec's default, so an EC private key in the listing can only be
    // the generated one.
    EXPECT_THAT(objects, HasSubstr("Private Key Object; EC"));
}

TEST_F(SoftHsmFixtureTest, VendorModulesAreSoftHsmUnderTheVendorsNames)
{
    for (const std::string &name : {kHiCOSModule, kZELAModule, kETokenModule, kGTTknModule}) {
        const std::filesystem::path module = hsm.vendorModule(name);
        EXPECT_EQ(name, module.filename().string());
        // Resolving both sides makes the comparison hold even if kModulePath is itself a symlink,
        // and canonical throws if the link has no target.
        EXPECT_EQ(std::filesystem::canonical(SoftHsm::kModulePath), std::filesystem::canonical(module));
        // Only the file name may decide the card type.
        EXPECT_FALSE(namesCardType(module.parent_path().string())) << module;
    }
}

TEST(SoftHsmWorld, ConfigurationAndFolderLastAsLongAsTheFixture)
{
    const char *before = std::getenv("SOFTHSM2_CONF");
    // Copied into a string because the pointer from getenv may no longer be valid once the
    // environment changes.
    const std::string saved = before != nullptr ? before : "";
    std::string folder;
    {
        // The inner scope destroys the fixture before the checks below, which look at what it
        // leaves behind.
        SoftHsm hsm;
        folder = hsm.dir().path();
        ASSERT_NE(nullptr, std::getenv("SOFTHSM2_CONF"));
        EXPECT_EQ(folder + "/softhsm2.conf", std::getenv("SOFTHSM2_CONF"));
        hsm.initToken("Temporary");
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    const char *after = std::getenv("SOFTHSM2_CONF");
    EXPECT_EQ(saved, after != nullptr ? after : "");
    // The comparison above treats unset and empty alike, as both become "". This one tells them
    // apart: a variable that was unset must be unset again, not set to an empty value.
    EXPECT_EQ(before == nullptr, after == nullptr);
}

} // namespace
} // namespace orvane::test
