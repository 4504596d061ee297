// Chain verification against a store with its CRLs, and subject, issuer
// and validity checks.
#include "ToolkitTestSupport.h"

#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using orvane::test::readFileOrThrow;

using Handle = orvane::test::OwnedHandle;

// The returned owner frees the certificate when it goes out of scope, so each test decodes its own
// handles from the paths that the suite keeps.
Handle certificate(const std::string& derPath)
{
    return orvane::test::certificateFile(derPath);
}

// An empty crlPem is handed on as a null pointer, which asks for a store with certificates only. A
// load that fails throws, so no test goes on to verify against a null store and take that result
// for a chain error.
Handle store(const std::string& certificatesPem, const std::string& crlPem)
{
    CryptHandle* handle = nullptr;
    if (QZXCrypt_LoadStore(&handle, certificatesPem.c_str(), crlPem.empty() ? nullptr : crlPem.c_str()) != QZX_OK)
        throw std::runtime_error("cannot load the store");
    return Handle(handle);
}

// The PKI is built once for the suite and the tests only read from it. The members are static
// pointers because SetUpTestSuite is static and runs before any fixture object exists.
class CertStatus : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        pki_ = new orvane::test::TestPki();
        good_ = new orvane::test::IssuedCert(pki_->issue("good"));
        revoked_ = new orvane::test::IssuedCert(pki_->issue("revoked"));
        // The fixed period ends in 2021, so this certificate is past its end on any present clock
        // and needs no waiting or faked time.
        orvane::test::CertSpec old;
        old.notBefore = "20200101000000Z";
        old.notAfter = "20210101000000Z";
        expired_ = new orvane::test::IssuedCert(pki_->issue("expired", old));
        // The revocation has to come before makeCrl. The CRL is read into crl_ once, as a
        // snapshot, and a certificate revoked later would be missing from it. The reason given
        // here is what the chain test expects back as QZX_REVOKED_KEY_COMPROMISE.
        pki_->revoke(*revoked_, "keyCompromise");
        crl_ = new std::string(readFileOrThrow(pki_->makeCrl("crl")));
    }
    static void TearDownTestSuite()
    {
        delete crl_;
        delete expired_;
        delete revoked_;
        delete good_;
        delete pki_;
    }
    static orvane::test::TestPki* pki_;
    static orvane::test::IssuedCert *good_, *revoked_, *expired_;
    static std::string* crl_;
};

orvane::test::TestPki* CertStatus::pki_ = nullptr;
orvane::test::IssuedCert* CertStatus::good_ = nullptr;
orvane::test::IssuedCert* CertStatus::revoked_ = nullptr;
orvane::test::IssuedCert* CertStatus::expired_ = nullptr;
std::string* CertStatus::crl_ = nullptr;

TEST_F(CertStatus, ChainWithAndWithoutCrls)
{
    Handle withCrl = store(readFileOrThrow(pki_->ca().certPem), *crl_);
    Handle good = certificate(good_->certDer);
    Handle revoked = certificate(revoked_->certDer);
    // The last argument is the time to verify at, and 0 means now: the good certificate passes
    // with it, and the expired one further down fails with it.
    EXPECT_EQ(QZXCrypt_VerifyCertChain(good.get(), withCrl.get(), QZX_CHAIN_WITH_CRLS, 0), QZX_OK);
    EXPECT_EQ(QZXCrypt_VerifyCertChain(revoked.get(), withCrl.get(), QZX_CHAIN_WITH_CRLS, 0),
              QZX_REVOKED_KEY_COMPROMISE);
    // Same certificate and same store, but without the flag the CRL in the store is not consulted,
    // so the revoked certificate passes.
    EXPECT_EQ(QZXCrypt_VerifyCertChain(revoked.get(), withCrl.get(), 0, 0), QZX_OK);
    // Ten years on, the certificate has expired.
    EXPECT_EQ(QZXCrypt_VerifyCertChain(good.get(), withCrl.get(), 0, std::time(nullptr) + 10LL * 366 * 86400),
              QZX_CERT_EXPIRED);
    Handle expired = certificate(expired_->certDer);
    EXPECT_EQ(QZXCrypt_VerifyCertChain(expired.get(), withCrl.get(), 0, 0), QZX_CERT_EXPIRED);

    // A store without the issuer, and one without a CRL for it.
    Handle foreign = store(readFileOrThrow(good_->certPem), "");
    // The store holds a sibling certificate issued by the same CA, which does not stand in for the
    // CA itself.
    EXPECT_EQ(QZXCrypt_VerifyCertChain(revoked.get(), foreign.get(), 0, 0), QZX_ISSUER_NOT_FOUND);
    Handle noCrl = store(readFileOrThrow(pki_->ca().certPem), "");
    EXPECT_EQ(QZXCrypt_VerifyCertChain(good.get(), noCrl.get(), QZX_CHAIN_WITH_CRLS, 0), QZX_CRL_NOT_FOUND);

    // The two handles are swapped: both are valid, but each is of the wrong kind for its place. A
    // null handle is told apart from that as a bad argument.
    EXPECT_EQ(QZXCrypt_VerifyCertChain(withCrl.get(), good.get(), 0, 0), QZX_KIND_MISMATCH);
    EXPECT_EQ(QZXCrypt_VerifyCertChain(good.get(), nullptr, 0, 0), QZX_BAD_ARGUMENT);
}

TEST_F(CertStatus, PatternsAndValidity)
{
    // The expired certificate serves every row, so the result shows whether validity was looked
    // at. With flags 0 matching names are enough for QZX_OK; with QZX_CHECK_VALIDITY the same
    // subject ends in QZX_CERT_EXPIRED. A null pattern matches anything.
    Handle expired = certificate(expired_->certDer);
    struct Case {
        const char* subject;
        const char* issuer;
        uint32_t flags;
        uint32_t expected;
    } cases[] = {
        {nullptr, nullptr, 0, QZX_OK},
        {nullptr, nullptr, QZX_CHECK_VALIDITY, QZX_CERT_EXPIRED},
        {"CN=Orvane Test User", "CN=Orvane Test CA", 0, QZX_OK},
        {"CN=Someone Else", nullptr, 0, QZX_CERT_UNTRUSTED},
        {nullptr, "CN=Another CA", 0, QZX_CERT_UNTRUSTED},
        {"CN=Orvane Test User", nullptr, QZX_CHECK_VALIDITY, QZX_CERT_EXPIRED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QZXCrypt_ValidateCertificateEx(expired.get(), c.subject, c.issuer, c.flags), c.expected)
            << (c.subject ? c.subject : "-") << " " << (c.issuer ? c.issuer : "-") << " " << c.flags;
}

} // namespace
