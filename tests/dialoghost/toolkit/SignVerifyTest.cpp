/*
 * Covers the toolkit's work with signatures: loading certificate and CRL stores, verifying
 * signed-data against them, and signing. The set-up issues signers from a test CA, revokes some of
 * them and writes messages as .p7 files; the verify() helper then builds a store from PEM texts,
 * decodes one message and returns the toolkit's code. For signing the direction is reversed: the
 * toolkit makes the message and the openssl command line checks it. Revocations have to precede
 * the making of a CRL, and the tests of a suite share these fixtures, so they must leave them as
 * they are.
 */
#include "ToolkitTestSupport.h"

#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using orvane::test::KeyHandle;
using orvane::test::opensslSays;
using orvane::test::OwnedBlob;
using orvane::test::readFileOrThrow;

const std::string kContent = "order 42: 3 bonds\n";

// Midnight UTC at the start of the given day, with month counted from 1: utc(2019, 6, 1) sets
// tm_year 119 and tm_mon 5. timegm ignores the local time zone, so results don't depend on the
// machine.
int64_t utc(int year, int month, int day)
{
    struct tm when {};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    return static_cast<int64_t>(timegm(&when));
}

// A toolkit handle freed with the test.
struct Handle {
    CryptHandle* h = nullptr;
    Handle() = default;
    explicit Handle(CryptHandle* handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { QZXCryptFreeHandle(h); }
    // Lets a Handle stand where a call wants a CryptHandle** output. The old pointer isn't freed
    // when a new one is written, so pass a Handle that is still empty.
    CryptHandle** operator&() { return &h; }
    operator CryptHandle*() const { return h; }
};

CryptHandle* decode(int kind, const std::string& der)
{
    CryptHandle* handle = nullptr;
    QZXCrypt_DecodeObject(&handle, kind, reinterpret_cast<const unsigned char*>(der.data()),
                          static_cast<uint32_t>(der.size()), 0, nullptr);
    return handle;
}

// Looks inside the handle: object of a store handle is an X509_STORE, whose list mixes
// certificates and CRLs, so entries are counted by type. The list is borrowed from the store and
// not freed.
int storeCount(CryptHandle* store, X509_LOOKUP_TYPE type)
{
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(static_cast<X509_STORE*>(store->object));
    int count = 0;
    for (int at = 0; at < sk_X509_OBJECT_num(objects); ++at)
        count += X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, at)) == type ? 1 : 0;
    return count;
}

// Signers of the test PKI, one revoked with each reason, CRLs of the CA
// with chosen times and a second CA of the same name with a v1 CRL.
class ToolkitSignVerify : public ::testing::Test {
protected:
    // The CRLs are made after the revocations so that they can list them. good_ and rsa_ aren't
    // revoked and serve as the passing signers.
    static void SetUpTestSuite()
    {
        QZXCryptInitialize();
        pki_ = new orvane::test::TestPki();
        other_ = new orvane::test::TestPki();
        orvane::test::writeFile(file("content"), kContent);
        good_ = signer("good", "ec:prime256v1");
        rsa_ = signer("rsa", "rsa:2048");
        // Every revocation date lies after the CA's notBefore second.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        // The pause above is longer than a second because certificate and CRL times count whole
        // seconds. VerificationCodes verifies at the CA's first second and needs the revocations
        // to be later.
        for (const auto& [reason, code] : reasons()) {
            const std::string name = reason.empty() ? "noreason" : reason;
            revoked_[reason] = signer(name, "ec:prime256v1");
            pki_->revoke(revoked_[reason], reason);
        }
        crl_ = readFileOrThrow(pki_->makeCrl("current"));
        expiredCrl_ = readFileOrThrow(pki_->makeCrl("expired", {"20200101000000Z", "20200201000000Z"}));
        futureCrl_ = readFileOrThrow(pki_->makeCrl("future", {"20350101000000Z", "20360101000000Z"}));
        otherSigner_ = new orvane::test::IssuedCert(other_->issue("othersigner", spec("othersigner", "ec:prime256v1")));
        // sign() writes into the directory of pki_ even for this signer of the other CA, so
        // verify() finds the message by name like the rest.
        sign("othersigner", *otherSigner_, {"-nodetach"});
        other_->revoke(*otherSigner_);
        v1Crl_ = readFileOrThrow(other_->makeCrl("v1", {"", "", true}));
        sign("good.nocerts", good_, {"-nocerts", "-nodetach"});
        sign("good.detached", good_, {});
    }
    static void TearDownTestSuite()
    {
        delete otherSigner_;
        delete other_;
        delete pki_;
    }
    // Pairs the openssl reason names with the codes expected from the toolkit. No reason and
    // unspecified share QZX_REVOKED; the other seven have codes of their own.
    static const std::vector<std::pair<std::string, uint32_t>>& reasons()
    {
        static const std::vector<std::pair<std::string, uint32_t>> table = {
            {"", QZX_REVOKED},
            {"unspecified", QZX_REVOKED},
            {"keyCompromise", QZX_REVOKED_KEY_COMPROMISE},
            {"CACompromise", QZX_REVOKED_CA_COMPROMISE},
            {"affiliationChanged", QZX_REVOKED_AFFILIATION_CHANGED},
            {"superseded", QZX_REVOKED_SUPERSEDED},
            {"cessationOfOperation", QZX_REVOKED_CESSATION},
            {"certificateHold", QZX_REVOKED_HOLD},
            {"removeFromCRL", QZX_REVOKED_REMOVE_FROM_CRL},
        };
        return table;
    }
    static orvane::test::CertSpec spec(const std::string& name, const std::string& keyType)
    {
        orvane::test::CertSpec s = orvane::test::certSpec("/CN=" + name + "/O=Orvane", "digitalSignature");
        s.keyType = keyType;
        s.notBefore = "20200101000000Z";
        s.notAfter = "20400101000000Z";
        return s;
    }
    static orvane::test::IssuedCert signer(const std::string& name, const std::string& keyType)
    {
        orvane::test::IssuedCert cert = pki_->issue(name, spec(name, keyType));
        sign(name, cert, {"-nodetach"});
        return cert;
    }
    static void sign(const std::string& name, const orvane::test::IssuedCert& cert, std::vector<std::string> extra)
    {
        std::vector<std::string> argv = {"smime",   "-sign",      "-binary",         "-in",       file("content"),
                                         "-signer", cert.certPem, "-inkey",          cert.keyPem, "-outform",
                                         "DER",     "-out",       file(name + ".p7")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        opensslSays(argv);
    }
    static std::string file(const std::string& name) { return pki_->dir().file(name); }
    static std::string caPem() { return readFileOrThrow(pki_->ca().certPem); }

    // Verifies a message signed above with a store of the texts (none when
    // both are null).
    uint32_t verify(const std::string& message, const char* certs, const char* crls, uint32_t flags, int64_t time = 0,
                    const char* pattern = nullptr, int index = 0, const std::string* data = nullptr)
    {
        // An untouched Handle passes a null store to QZXCrypt_Verify. An empty string is
        // different: it isn't null, so a store is loaded from it.
        Handle store;
        if (certs != nullptr || crls != nullptr) {
            EXPECT_EQ(QZXCrypt_LoadStore(&store, certs, crls), 0u);
        }
        Handle p7(decode(QZX_KIND_PKCS7, readFileOrThrow(file(message + ".p7"))));
        EXPECT_NE(p7.h, nullptr);
        // Null data leaves the message's own content as the only input. Time 0 can't mean 1970
        // here, as signers valid from 2020 pass the chain check with it.
        return QZXCrypt_Verify(store, p7, data ? reinterpret_cast<const unsigned char*>(data->data()) : nullptr,
                               data ? static_cast<uint32_t>(data->size()) : 0, pattern, index, flags, time, nullptr,
                               nullptr);
    }

    static orvane::test::TestPki* pki_;
    static orvane::test::TestPki* other_;
    static orvane::test::IssuedCert good_;
    static orvane::test::IssuedCert rsa_;
    static orvane::test::IssuedCert* otherSigner_;
    static std::map<std::string, orvane::test::IssuedCert> revoked_;
    static std::string crl_, expiredCrl_, futureCrl_, v1Crl_;
};

orvane::test::TestPki* ToolkitSignVerify::pki_ = nullptr;
orvane::test::TestPki* ToolkitSignVerify::other_ = nullptr;
orvane::test::IssuedCert ToolkitSignVerify::good_;
orvane::test::IssuedCert ToolkitSignVerify::rsa_;
orvane::test::IssuedCert* ToolkitSignVerify::otherSigner_ = nullptr;
std::map<std::string, orvane::test::IssuedCert> ToolkitSignVerify::revoked_;
std::string ToolkitSignVerify::crl_;
std::string ToolkitSignVerify::expiredCrl_;
std::string ToolkitSignVerify::futureCrl_;
std::string ToolkitSignVerify::v1Crl_;

TEST_F(ToolkitSignVerify, LoadingStores)
{
    const std::string ca = caPem();
    const std::string good = readFileOrThrow(good_.certPem);
    Handle two;
    // After two good certificates comes a block whose body isn't one. The load still succeeds and
    // keeps the two, so this trailing block doesn't fail it.
    ASSERT_EQ(
        QZXCrypt_LoadStore(
            &two, (ca + "\n" + good + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n").c_str(), ""),
        0u);
    EXPECT_EQ(storeCount(two, X509_LU_X509), 2);
    Handle none;
    // At the front the rule is stricter: text before the first block fails the load, even with a
    // valid CA behind it.
    EXPECT_EQ(QZXCrypt_LoadStore(&none, ("junk\n" + ca).c_str(), nullptr), static_cast<uint32_t>(QZX_BAD_CERTIFICATE));
    EXPECT_EQ(none.h, nullptr);
    Handle empty;
    ASSERT_EQ(QZXCrypt_LoadStore(&empty, "", ""), 0u);
    EXPECT_EQ(storeCount(empty, X509_LU_X509), 0);

    Handle withCrl;
    ASSERT_EQ(QZXCrypt_LoadStore(&withCrl, ca.c_str(), (expiredCrl_ + crl_).c_str()), 0u);
    EXPECT_EQ(storeCount(withCrl, X509_LU_CRL), 1); // the newer one replaced the older
    Handle unknownIssuer;
    EXPECT_EQ(QZXCrypt_LoadStore(&unknownIssuer, good.c_str(), crl_.c_str()),
              static_cast<uint32_t>(QZX_CRL_ISSUER_NOT_IN_STORE));
    Handle otherKey;
    // v1Crl_ comes from a CA with the same name but another key. The issuer is found by name and
    // the signature check then fails, which gives a different code from the case above, where the
    // store lacks the CA altogether.
    EXPECT_EQ(QZXCrypt_LoadStore(&otherKey, ca.c_str(), v1Crl_.c_str()), static_cast<uint32_t>(QZX_CRL_SIGNATURE));
    Handle badCrl;
    EXPECT_EQ(QZXCrypt_LoadStore(&badCrl, ca.c_str(), "nothing"), static_cast<uint32_t>(QZX_BAD_CRL));
}

TEST_F(ToolkitSignVerify, AddingToStoresAndFindingIssuers)
{
    Handle store;
    ASSERT_EQ(QZXCrypt_LoadStore(&store, caPem().c_str(), nullptr), 0u);
    // Adding the same certificate twice succeeds both times, but the store keeps one copy: the CA
    // and good make 2. Each add moves the object out of its handle and leaves null there, so the
    // certificate is decoded anew in each round.
    for (int round = 0; round < 2; ++round) {
        Handle cert(decode(QZX_KIND_CERTIFICATE, readFileOrThrow(good_.certDer)));
        EXPECT_EQ(QZXCrypt_AddCertToStore(store, cert), 0u);
        EXPECT_EQ(cert.h->object, nullptr);
    }
    EXPECT_EQ(storeCount(store, X509_LU_X509), 2);

    Handle subject(decode(QZX_KIND_CERTIFICATE, readFileOrThrow(rsa_.certDer)));
    Handle issuer;
    ASSERT_EQ(QZXCrypt_GetCertIssuer(subject, store, &issuer), 0u);
    char* cn = nullptr;
    ASSERT_EQ(QZXCrypt_CertGetSubject(issuer, 0x10000, &cn), 0u);
    EXPECT_STREQ(cn, "Orvane Test CA");
    QZCryptMemFree(cn);
    Handle lonely;
    ASSERT_EQ(QZXCrypt_LoadStore(&lonely, "", ""), 0u);
    Handle none;
    EXPECT_EQ(QZXCrypt_GetCertIssuer(subject, lonely, &none), static_cast<uint32_t>(QZX_ISSUER_NOT_FOUND));

    // A CRL signed by another key of the same name keeps its handle.
    Handle crl;
    OwnedBlob der;
    {
        CryptHandle* pem = nullptr;
        ASSERT_EQ(QZXCrypt_DecodeObject(&pem, QZX_KIND_CRL, reinterpret_cast<const unsigned char*>(v1Crl_.data()),
                                        static_cast<uint32_t>(v1Crl_.size()), QZX_PEM_IN, nullptr),
                  0u);
        crl.h = pem;
    }
    orvane::test::Traces::take();
    // A refused CRL stays with its handle, so the caller still owns it; an accepted one moves into
    // the store and leaves the handle's object null. The count of 1 at the end shows that the
    // refused one didn't get in.
    EXPECT_EQ(QZXCrypt_AddCRLToStore(store, crl), static_cast<uint32_t>(QZX_CRL_SIGNATURE));
    EXPECT_NE(orvane::test::Traces::take().find("CRL verify failed"), std::string::npos);
    EXPECT_NE(crl.h->object, nullptr);
    Handle good;
    ASSERT_EQ(QZXCrypt_DecodeObject(&good, QZX_KIND_CRL, reinterpret_cast<const unsigned char*>(crl_.data()),
                                    static_cast<uint32_t>(crl_.size()), QZX_PEM_IN, nullptr),
              0u);
    EXPECT_EQ(QZXCrypt_AddCRLToStore(store, good), 0u);
    EXPECT_EQ(good.h->object, nullptr);
    EXPECT_EQ(storeCount(store, X509_LU_CRL), 1);
}

TEST_F(ToolkitSignVerify, VerificationCodes)
{
    const std::string ca = caPem();
    const char* caText = ca.c_str();
    const uint32_t crlCheck = QZX_VERIFY_CHAIN_CRL;
    for (const auto& [reason, code] : reasons()) {
        const std::string name = reason.empty() ? "noreason" : reason;
        EXPECT_EQ(verify(name, caText, crl_.c_str(), crlCheck), code) << name;
        // Without the CRL check the same signer passes.
        EXPECT_EQ(verify(name, caText, crl_.c_str(), QZX_VERIFY_CHAIN), 0u) << name;
    }
    // A verification time before the revocation date passes: the CA's
    // first valid second.
    BIO* caBio = BIO_new_mem_buf(ca.data(), static_cast<int>(ca.size()));
    X509* caCert = PEM_read_bio_X509(caBio, nullptr, nullptr, nullptr);
    BIO_free(caBio);
    struct tm start {};
    // ASN1_TIME_to_tm fills in UTC, which is why timegm and not mktime converts the result. The
    // same signer and CRL that fail above with the key compromise code must pass at this time.
    ASN1_TIME_to_tm(X509_get0_notBefore(caCert), &start);
    X509_free(caCert);
    EXPECT_EQ(verify("keyCompromise", caText, crl_.c_str(), crlCheck, static_cast<int64_t>(timegm(&start))), 0u);

    const std::string otherCa = readFileOrThrow(other_->ca().certPem);
    ASSERT_NE(v1Crl_.find("BEGIN X509 CRL"), std::string::npos);
    // Confirms that the fixture really is version 1. Such a CRL has no entry extensions and so no
    // reason code, and the revocation can only be reported as plain QZX_REVOKED.
    const std::string v1Text = opensslSays({"crl", "-in", other_->dir().file("v1.crl.pem"), "-noout", "-text"});
    EXPECT_NE(v1Text.find("Version 1"), std::string::npos);
    EXPECT_EQ(verify("othersigner", otherCa.c_str(), v1Crl_.c_str(), crlCheck), static_cast<uint32_t>(QZX_REVOKED));

    const std::string data = kContent;
    const std::string changed = "order 43: 3 bonds\n";
    // The verifications run while the table is built, and the loop afterwards compares the codes,
    // so one mismatch doesn't hide the rest. Changed data together with a wrong pattern must give
    // the pattern's code. Changed data alone gives QZX_CONTENT_MISMATCH for an attached message
    // but QZX_SIGNATURE_MISMATCH for a detached one.
    const struct {
        const char* what;
        uint32_t got;
        uint32_t expected;
    } cases[] = {
        {"good with CRLs", verify("good", caText, crl_.c_str(), crlCheck), 0},
        {"signature only, no store", verify("good", nullptr, nullptr, 0), 0},
        {"expired CRL", verify("good", caText, expiredCrl_.c_str(), crlCheck), QZX_CRL_EXPIRED},
        {"future CRL", verify("good", caText, futureCrl_.c_str(), crlCheck), QZX_CRL_NOT_YET_VALID},
        {"no CRL", verify("good", caText, nullptr, crlCheck), QZX_CRL_NOT_FOUND},
        {"before notBefore", verify("good", caText, nullptr, QZX_VERIFY_CHAIN, utc(2019, 6, 1)),
         QZX_CERT_NOT_YET_VALID},
        {"after notAfter", verify("good", caText, nullptr, QZX_VERIFY_CHAIN, utc(2041, 6, 1)), QZX_CERT_EXPIRED},
        {"pattern", verify("good", caText, nullptr, QZX_VERIFY_CHAIN, 0, "CN=good\nO=Orvane"), 0},
        {"pattern mismatch", verify("good", caText, nullptr, QZX_VERIFY_CHAIN, 0, "CN=bad"), QZX_CERT_UNTRUSTED},
        {"pattern before signature", verify("good", caText, nullptr, 0, 0, "CN=bad", 0, &changed), QZX_CERT_UNTRUSTED},
        {"no store", verify("good", nullptr, nullptr, QZX_VERIFY_CHAIN), QZX_ISSUER_NOT_FOUND},
        {"same data", verify("good", caText, nullptr, QZX_VERIFY_CHAIN, 0, nullptr, 0, &data), 0},
        {"other data", verify("good", caText, nullptr, QZX_VERIFY_CHAIN, 0, nullptr, 0, &changed),
         QZX_CONTENT_MISMATCH},
        {"detached",
         verify("good.detached", caText, nullptr, QZX_VERIFY_CHAIN | QZX_VERIFY_DETACHED, 0, nullptr, 0, &data), 0},
        {"detached changed", verify("good.detached", caText, nullptr, QZX_VERIFY_DETACHED, 0, nullptr, 0, &changed),
         QZX_SIGNATURE_MISMATCH},
        {"detached without data", verify("good.detached", caText, nullptr, 0), QZX_PKCS7_NO_CONTENT},
        {"no signer certificate", verify("good.nocerts", caText, nullptr, 0), QZX_PKCS7_NO_SIGNER},
        {"signer index 1", verify("good", caText, nullptr, 0, 0, nullptr, 1), QZX_GENERAL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST_F(ToolkitSignVerify, DamagedSignerCertificateAndMissingSignerInfo)
{
    Handle store;
    ASSERT_EQ(QZXCrypt_LoadStore(&store, caPem().c_str(), nullptr), 0u);
    Handle p7(decode(QZX_KIND_PKCS7, readFileOrThrow(file("good.p7"))));
    X509* signer = sk_X509_value(static_cast<PKCS7*>(p7.h->object)->d.sign->cert, 0);
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, signer);
    // Flips a bit of the certificate's own signature inside the decoded message. The public key is
    // unchanged, so the message signature isn't what breaks; the chain check has to notice it.
    const_cast<ASN1_BIT_STRING*>(signature)->data[8] ^= 0x01;
    EXPECT_EQ(QZXCrypt_Verify(store, p7, nullptr, 0, nullptr, 0, QZX_VERIFY_CHAIN, 0, nullptr, nullptr),
              static_cast<uint32_t>(QZX_CERT_SIGNATURE));

    opensslSays({"crl2pkcs7", "-nocrl", "-certfile", good_.certPem, "-outform", "DER", "-out", file("certsonly.p7")});
    Handle certsOnly(decode(QZX_KIND_PKCS7, readFileOrThrow(file("certsonly.p7"))));
    // Starts from a pointer that isn't null, so the checks below prove that a failed verification
    // clears both outputs. Plain pointers are needed: a Handle would try to free the address 1 if
    // the call left it.
    CryptHandle* info = reinterpret_cast<CryptHandle*>(1);
    CryptHandle* cert = reinterpret_cast<CryptHandle*>(1);
    EXPECT_EQ(QZXCrypt_Verify(store, certsOnly, reinterpret_cast<const unsigned char*>(kContent.data()),
                              static_cast<uint32_t>(kContent.size()), nullptr, 0, QZX_VERIFY_DETACHED, 0, &info, &cert),
              static_cast<uint32_t>(QZX_NOT_SIGNED));
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(cert, nullptr);
}

TEST_F(ToolkitSignVerify, VerificationHandsOutSignerInfoAndCertificate)
{
    for (const char* md : {"sha1", "sha224", "sha256", "sha384", "sha512"}) {
        opensslSays({"smime", "-sign", "-binary", "-nodetach", "-md", md, "-in", file("content"), "-signer",
                     rsa_.certPem, "-inkey", rsa_.keyPem, "-outform", "DER", "-out", file("md.p7")});
        Handle store;
        ASSERT_EQ(QZXCrypt_LoadStore(&store, caPem().c_str(), crl_.c_str()), 0u);
        Handle p7(decode(QZX_KIND_PKCS7, readFileOrThrow(file("md.p7"))));
        Handle info;
        Handle cert;
        ASSERT_EQ(QZXCrypt_Verify(store, p7, nullptr, 0, nullptr, 0, QZX_VERIFY_CHAIN_CRL, 0, &info, &cert), 0u) << md;
        EXPECT_EQ(info.h->kind, QZX_KIND_SIGNER_INFO);
        char* cn = nullptr;
        ASSERT_EQ(QZXCrypt_CertGetSubject(cert, 0x10000, &cn), 0u);
        EXPECT_STREQ(cn, "rsa");
        QZCryptMemFree(cn);
    }
}

// A separate suite for gtest, so the inherited set-up runs again and builds fresh fixtures for it.
// The sign() here hides the base class's sign(): that one runs openssl, this one the toolkit.
class ToolkitSigning : public ToolkitSignVerify {
protected:
    // Signs the content with the toolkit; the PKCS#7 handle, or the code.
    uint32_t sign(const orvane::test::IssuedCert& who, CryptHandle* store, uint32_t flags, uint32_t digest, Handle& out,
                  const orvane::test::IssuedCert* keyOf = nullptr)
    {
        // Signs with the certificate of who and, unless keyOf names another signer, the key of the
        // same one. The certificate and key handles are freed on return, so out has to be
        // independent of them.
        Handle cert(decode(QZX_KIND_CERTIFICATE, readFileOrThrow(who.certDer)));
        KeyHandle key((keyOf ? keyOf : &who)->keyPem, true);
        return QZXCrypt_Sign(cert, key, store, reinterpret_cast<const unsigned char*>(kContent.data()),
                             static_cast<uint32_t>(kContent.size()), flags, digest, &out);
    }
    // openssl <tool> -verify of the toolkit's signed-data; the content.
    std::string opensslVerify(CryptHandle* p7, const std::string& tool, std::vector<std::string> extra = {})
    {
        // The message goes through the toolkit's encoder before openssl reads it. The returned
        // text is what openssl wrote to the output file, so the callers can compare it with
        // kContent. extra carries -content or -certfile when the message lacks those parts.
        OwnedBlob der;
        EXPECT_EQ(QZXCrypt_EncodeObject(p7, QZX_KIND_PKCS7, &der, 0, nullptr), 0u);
        orvane::test::writeFile(file("made.p7"), der.str());
        std::vector<std::string> argv = {
            tool,      "-verify",          "-binary", "-inform",       "DER", "-in", file("made.p7"),
            "-CAfile", pki_->ca().certPem, "-out",    file("verified")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        opensslSays(argv);
        return readFileOrThrow(file("verified"));
    }
};

TEST_F(ToolkitSigning, SignedDataOpensWithOpenssl)
{
    Handle store;
    ASSERT_EQ(QZXCrypt_LoadStore(&store, caPem().c_str(), nullptr), 0u);
    const struct {
        const orvane::test::IssuedCert* who;
        uint32_t flags;
        uint32_t digest;
        // Expected number: 1 for the signer alone, 2 when QZX_SIGN_CHAIN adds the CA, 0 with
        // QZX_SIGN_NO_CERTS, which wins over QZX_SIGN_CHAIN.
        int certificates;
    } cases[] = {
        {&rsa_, QZX_SIGN_ATTRIBUTES, QZX_DIGEST_SHA256, 1},
        {&rsa_, 0, QZX_DIGEST_SHA1, 1},
        {&rsa_, QZX_SIGN_CHAIN | QZX_SIGN_ATTRIBUTES, QZX_DIGEST_SHA512, 2},
        {&rsa_, QZX_SIGN_NO_CERTS | QZX_SIGN_CHAIN, QZX_DIGEST_SHA256, 0},
        {&good_, QZX_SIGN_ATTRIBUTES, QZX_DIGEST_SHA384, 1},
    };
    for (const auto& c : cases) {
        Handle p7;
        ASSERT_EQ(sign(*c.who, store, c.flags, c.digest, p7), 0u) << c.flags;
        auto* made = static_cast<PKCS7*>(p7.h->object);
        // sk_X509_num gives -1 for a null stack, so a message without certificates may report -1;
        // max turns that into 0. The attribute check below copes with a null stack through its > 0
        // comparison.
        EXPECT_EQ(std::max(sk_X509_num(made->d.sign->cert), 0), c.certificates) << c.flags;
        const PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(made), 0);
        EXPECT_EQ(sk_X509_ATTRIBUTE_num(si->auth_attr) > 0, (c.flags & QZX_SIGN_ATTRIBUTES) != 0);
        std::vector<std::string> extra;
        if (c.flags & QZX_SIGN_NO_CERTS) {
            extra = {"-certfile", c.who->certPem};
        }
        EXPECT_EQ(opensslVerify(p7, "smime", extra), kContent) << c.flags;
        // And the toolkit's own verification agrees (it needs a certificate).
        EXPECT_EQ(QZXCrypt_Verify(store, p7, nullptr, 0, nullptr, 0, 0, 0, nullptr, nullptr),
                  c.certificates > 0 ? 0u : static_cast<uint32_t>(QZX_PKCS7_NO_SIGNER));
    }

    Handle detached;
    ASSERT_EQ(sign(rsa_, store, QZX_SIGN_DETACHED | QZX_SIGN_ATTRIBUTES, QZX_DIGEST_SHA256, detached), 0u);
    CryptBlob content{0, nullptr};
    EXPECT_EQ(QZXCrypt_PKCS7GetContent(detached, &content), 0u);
    EXPECT_EQ(content.length, 0u);
    EXPECT_EQ(opensslVerify(detached, "smime", {"-content", file("content")}), kContent);

    Handle pss;
    // 0x84 lies in the range 0x80 to 0x86 that SigningFailures uses for RSASSA-PSS.
    ASSERT_EQ(sign(rsa_, store, QZX_SIGN_ATTRIBUTES, 0x84, pss), 0u);
    EXPECT_EQ(opensslVerify(pss, "cms"), kContent);
}

TEST_F(ToolkitSigning, SigningFailures)
{
    Handle incomplete;
    ASSERT_EQ(QZXCrypt_LoadStore(&incomplete, "", ""), 0u);
    Handle p7;
    // Building the chain needs the issuer: a store without it gives QZX_ISSUER_NOT_FOUND, no store
    // at all QZX_BAD_ARGUMENT. Without QZX_SIGN_CHAIN a null store is accepted; the compose test
    // signs that way.
    EXPECT_EQ(sign(rsa_, incomplete, QZX_SIGN_CHAIN, QZX_DIGEST_SHA256, p7),
              static_cast<uint32_t>(QZX_ISSUER_NOT_FOUND));
    EXPECT_EQ(sign(rsa_, nullptr, QZX_SIGN_CHAIN, QZX_DIGEST_SHA256, p7), static_cast<uint32_t>(QZX_BAD_ARGUMENT));
    EXPECT_EQ(sign(rsa_, nullptr, 0, QZX_DIGEST_SHA256, p7, &good_), static_cast<uint32_t>(QZX_KEY_MISMATCH));
    EXPECT_EQ(sign(rsa_, nullptr, 0, 7, p7), static_cast<uint32_t>(QZX_SIGN_FAILED));
    // RSASSA-PSS needs an RSA key: an EC key is refused for every digest.
    for (uint32_t pss = 0x80; pss <= 0x86; ++pss)
        EXPECT_EQ(sign(good_, nullptr, QZX_SIGN_ATTRIBUTES, pss, p7), static_cast<uint32_t>(QZX_SIGN_FAILED)) << pss;
    // One Handle serves all the calls, so a null here shows that the failed calls left no object
    // behind.
    EXPECT_EQ(p7.h, nullptr);
}

TEST_F(ToolkitSigning, ComposeAroundASignerInfoAndAddCertificates)
{
    Handle signedData;
    ASSERT_EQ(sign(rsa_, nullptr, QZX_SIGN_ATTRIBUTES, QZX_DIGEST_SHA256, signedData), 0u);
    Handle info;
    // The SignerInfo is taken out of a finished message and put into a new one, so its signature
    // value is reused and composing needs no key.
    ASSERT_EQ(QZXCrypt_PKCS7GetSignerInfo(signedData, 0, &info), 0u);
    Handle cert(decode(QZX_KIND_CERTIFICATE, readFileOrThrow(rsa_.certDer)));
    Handle composed;
    ASSERT_EQ(QZXCrypt_ComposeSignature(cert, info, 0, &composed), 0u);
    Handle ca(decode(QZX_KIND_CERTIFICATE, readFileOrThrow(pki_->ca().certDer)));
    EXPECT_EQ(QZXCrypt_PKCS7AddSignerCertificate(composed, ca), 0u);
    // openssl is given the original text here, and the signature made over it in the first message
    // must still fit. The added CA certificate must not disturb it.
    EXPECT_EQ(opensslVerify(composed, "smime", {"-content", file("content")}), kContent);
    OwnedBlob der;
    ASSERT_EQ(QZXCrypt_EncodeObject(composed, QZX_KIND_PKCS7, &der, 0, nullptr), 0u);
    orvane::test::writeFile(file("composed.p7"), der.str());
    const std::string listed = opensslSays({"pkcs7", "-inform", "DER", "-in", file("composed.p7"), "-print_certs"});
    EXPECT_NE(listed.find("CN = rsa"), std::string::npos);
    EXPECT_NE(listed.find("CN = Orvane Test CA"), std::string::npos);
}

} // namespace
