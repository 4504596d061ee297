// Certificate selection on SoftHSM2 tokens: the newest certificate of a
// usage, the listing and the choice by index, HiCOS cards by identifier,
// and the tidying of the token.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "engine/certs.h"
#include "support/softhsm.h"
#include "zela_token_certs.h"

namespace orvane::test {
namespace {

// "<kind> <label>" of each object in pkcs11-tool's listing.
std::set<std::string> objectsOf(const std::string &listing)
{
    std::set<std::string> objects;
    std::istringstream lines(listing);
    std::string line;
    std::string kind;
    while (std::getline(lines, line)) {
        if (line.find(" Object;") != std::string::npos)
            kind = line.substr(0, line.find(' '));
        else if (line.rfind("  label:", 0) == 0)
            objects.insert(kind + " " + line.substr(line.find_first_not_of(' ', 8)));
    }
    return objects;
}

TEST_F(ZelaCertTokenTest, NewestCertificateOfTheUsage)
{
    // Written out of date order; D has keyEncipherment without
    // nonRepudiation, so it signs for nobody; E is for encipherment only.
    const IssuedCert b = put("B", spec("B", kSignUsage, "20220301000000Z"), "02");
    const IssuedCert a = put("A", spec("A", kSignUsage, "20200301000000Z"), "01");
    const IssuedCert c = put("C", spec("C", kSignUsage, "20220301000000Z"), "03");
    put("D", spec("D", "digitalSignature,keyEncipherment", "20240301000000Z"), "04");
    const IssuedCert e = put("E", spec("E", kCryptUsage, "20210301000000Z"), "05");
    put("F", spec("F", "keyEncipherment", "20250301000000Z"), "06");
    openCard();

    // Of B and C, which start at the same instant, the later listed wins.
    char serials[4096] = "";
    ASSERT_EQ(0, getCardCertSerial(serials));
    const std::string listing = serials;
    const bool cLast = listing.find(opensslTexts(c.certDer).serial) > listing.find(opensslTexts(b.certDer).serial);
    forEachZone([&] {
        ASSERT_EQ(0, ZELA_SelectCert(1));
        EXPECT_EQ(0, ZELA_GetErrorCode());
        EXPECT_EQ(6, ZELA_GetCardCertCount());
        expectSelected(cLast ? c : b, cLast ? "C" : "B");

        ASSERT_EQ(0, ZELA_SelectCert(2));
        expectSelected(e, "E");
    });

    // Another usage selects nothing and leaves the texts as they were.
    EXPECT_EQ(0x8001, ZELA_SelectCert(3));
    EXPECT_STREQ("No Cert!!", ZELA_GetErrorMsg());
    EXPECT_STREQ("CN=E,C=TW,O=Example", ZELA_GetSelectedCertSubject());
    EXPECT_EQ(0x8001, ZELA_SignPKCS7(reinterpret_cast<const unsigned char *>("x"), 1));
}

TEST_F(ZelaCertTokenTest, SignAndKeyxIdentifiersNarrowTheChoice)
{
    const IssuedCert sign = put("S", spec("S", kSignUsage, "20200101000000Z"), kSignId);
    const IssuedCert keyx = put("K", spec("K", kCryptUsage, "20200101000000Z"), kKeyxId);
    put("N", spec("N", kSignUsage, "20230101000000Z"), "0a"); // newer, but not "SIGN"
    openCard();
    ASSERT_EQ(0, ZELA_SelectCert(1));
    expectSelected(sign, "S");
    EXPECT_EQ(1, ZELA_GetCardCertCount());
    ASSERT_EQ(0, ZELA_SelectCert(2));
    expectSelected(keyx, "K");
}

TEST_F(ZelaCertTokenTest, CertificateWithoutKeyIsSelectedButNotListed)
{
    const IssuedCert older = put("W", spec("W", kSignUsage, "20200101000000Z"), "01");
    const IssuedCert keyless = put("N", spec("N", kSignUsage, "20230101000000Z"), "02", false);
    // A key without any certificate is passed over.
    hsm.importKey(token, pki.issue("O", spec("O", kSignUsage)).keyPem, "03", "O");
    openCard();

    ASSERT_EQ(0, ZELA_SelectCert(1));
    expectSelected(keyless, "N");
    const unsigned char data[] = "data";
    EXPECT_EQ(0x8001, ZELA_SignPKCS7(data, 4));
    EXPECT_STREQ("No Cert or No PriveateKey!!", ZELA_GetErrorMsg());
    EXPECT_EQ(0x9025, ZELA_SignPKCS1(data, 4));

    ASSERT_EQ(0, SelectCertAll(1));
    EXPECT_EQ(1, ZELA_GetCardCertCount());
    ASSERT_EQ(0, setCert(0));
    expectSelected(older, "W");
    EXPECT_EQ(0, ZELA_SignPKCS7(data, 4));
}

TEST_F(ZelaCertTokenTest, ListingAndChoiceByIndex)
{
    put("P", spec("P", kSignUsage), "01");
    put("Q", spec("Q", kSignUsage), "02");
    put("R", spec("R", kCryptUsage), "03");
    // Expired an hour ago: in UTC+8 too its end lies before the present.
    CertSpec expired = spec("X", kSignUsage);
    expired.notBefore = utcFromNow(-86400);
    expired.notAfter = utcFromNow(-3600);
    put("X", expired, "04");
    openCard();

    forEachZone([&] {
        ASSERT_EQ(0, SelectCertAll(1));
        ASSERT_EQ(2, ZELA_GetCardCertCount());
    });
    std::string listed[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(0, getCert(i));
        listed[i] = ZELA_GetSelectedCertCN();
    }
    EXPECT_TRUE((listed[0] == "P" && listed[1] == "Q") || (listed[0] == "Q" && listed[1] == "P"));

    // Reading an entry selects nothing; setting it does.
    const unsigned char data[] = "data";
    EXPECT_EQ(0x8001, ZELA_SignPKCS7(data, 4));
    ASSERT_EQ(0, setCert(1));
    EXPECT_EQ(listed[1], ZELA_GetSelectedCertCN());
    ASSERT_EQ(0, getCert(0));
    ASSERT_EQ(0, ZELA_SignPKCS7(data, 4));
    const std::string signer = runChecked(
        {"sh", "-c",
         "echo " + std::string(ZELA_GetPKCS7Data()) + " | base64 -d | openssl pkcs7 -inform DER -print_certs -noout"});
    EXPECT_NE(std::string::npos, signer.find("CN = " + listed[1])) << signer;

    // Indexes outside the listing's room are refused, an empty entry has no
    // certificate; neither changes the selection.
    for (const int index : {-1, 50, 1000}) {
        EXPECT_EQ(0x9024, getCert(index));
        EXPECT_STREQ("input para error!!", getErrMsg());
        EXPECT_EQ(0x9024, setCert(index));
    }
    EXPECT_EQ(0x9010, getCert(2));
    EXPECT_EQ(0x9010, setCert(2));
    EXPECT_EQ(0x8001, ZELA_SignPKCS7(data, 4));
    ASSERT_EQ(0, setCert(1));
    EXPECT_EQ(0, ZELA_SignPKCS7(data, 4));
}

TEST_F(ZelaCertTokenTest, ListingStopsAtFiftyEntries)
{
    // 51 signing certificates of one key.
    const IssuedCert first = put("C0", spec("C0", kSignUsage), "01");
    PkeyPtr key;
    {
        std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(first.keyPem.c_str(), "r"), BIO_free);
        key.reset(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    }
    for (int i = 1; i <= 50; ++i) {
        X509Ptr cert(X509_new());
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 100 + i);
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
        X509_set_pubkey(cert.get(), key.get());
        const std::string cn = "C" + std::to_string(i);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>(cn.c_str()), -1, -1, 0);
        X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
        X509_EXTENSION *usage = X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, "digitalSignature,nonRepudiation");
        X509_add_ext(cert.get(), usage, -1);
        X509_EXTENSION_free(usage);
        X509_sign(cert.get(), key.get(), EVP_sha256());
        const std::string file = pki.dir().file(cn + ".der");
        std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(file.c_str(), "wb"), BIO_free);
        i2d_X509_bio(out.get(), cert.get());
        out.reset();
        hsm.writeCertificate(token, file, "01", cn);
    }
    openCard();
    ASSERT_EQ(0, SelectCertAll(1));
    EXPECT_EQ(50, ZELA_GetCardCertCount());
    EXPECT_EQ(0, setCert(49));
    EXPECT_EQ(0x9024, getCert(50));
}

TEST_F(ZelaCertTokenTest, HiCOSCardsChooseByIdentifierWithoutLogin)
{
    put("S", spec("S", kSignUsage), kSignId);
    const IssuedCert keyx = put("K", spec("K", kCryptUsage), kKeyxId);
    ASSERT_EQ(0, selectWith(hsm.vendorModule(kHiCOSModule)));
    ASSERT_EQ(1, ZELA_GetCardType());
    for (const int usage : {2, 3}) {
        ASSERT_EQ(0, ZELA_SelectCert(usage));
        expectSelected(keyx, "K");
    }
    // Without login the private key is not found: nothing to sign with.
    EXPECT_EQ(0x8001, ZELA_SignPKCS7(reinterpret_cast<const unsigned char *>("x"), 1));
}

TEST_F(ZelaCertTokenTest, TidyingRemovesExpiredAndOrphanObjects)
{
    CertSpec old = spec("Old", kSignUsage);
    old.notBefore = utcFromNow(-10 * 86400);
    old.notAfter = utcFromNow(-2 * 86400);
    put("Old", old, "01");
    put("Live", spec("Live", kSignUsage), "02");
    hsm.writeCertificate(token, pki.ca().certDer, "03", "CA");
    hsm.importKey(token, pki.issue("Lone", spec("Lone", kSignUsage)).keyPem, "04", "Lone");
    openCard();

    EXPECT_EQ(0, ClearExpiedCert());
    EXPECT_EQ(0, getErrorCode());
    // The expired certificate goes with its private key, the CA certificate
    // (no key) and the key without a certificate go; public keys are not
    // among the token's listed keys and stay.
    EXPECT_EQ((std::set<std::string>{"Certificate Live", "Private Live", "Public Old", "Public Live", "Public Lone"}),
              objectsOf(hsm.listObjects(token)));
}

// Without the login the token hides its private keys: nothing is taken for
// a certificate without a key, and nothing is removed.
TEST_F(ZelaCertTokenTest, TidyingWithoutLoginRemovesNothing)
{
    put("Live", spec("Live", kSignUsage), "02");
    const std::set<std::string> before = objectsOf(hsm.listObjects(token));
    ASSERT_EQ(0, selectWith(SoftHsm::kModulePath));

    EXPECT_EQ(0, ClearExpiedCert());
    EXPECT_EQ(0x9023, getErrorCode());
    EXPECT_EQ(before, objectsOf(hsm.listObjects(token)));
}

TEST_F(ZelaCertTokenTest, CertificatesByIdentifierClass)
{
    put("One", spec("One", kSignUsage), "0101");
    const IssuedCert two = put("Two", spec("Two", kSignUsage), "0201");
    openCard();
    char *text = nullptr;
    ASSERT_EQ(0, getCert('\x02', &text));
    EXPECT_EQ(fileBase64(two.certDer), takeText(text));
    EXPECT_EQ(0x9009, getCert('\x05', &text));
    EXPECT_STREQ("no cert!!", getErrMsg());

    EXPECT_EQ(0x801A, DelCert('\x07'));
    ASSERT_EQ(0, DelCert('\x01'));
    EXPECT_EQ(0x9009, getCert('\x01', &text));
}

} // namespace
} // namespace orvane::test
