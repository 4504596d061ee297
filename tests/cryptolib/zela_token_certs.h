// A SoftHSM2 token filled with certificates of the test PKI, for the
// selection and signing tests of libZELACrypto.
#ifndef ORVANE_TESTS_CRYPTOLIB_ZELA_TOKEN_CERTS_H
#define ORVANE_TESTS_CRYPTOLIB_ZELA_TOKEN_CERTS_H

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "support/softhsm.h"
#include "support/test_pki.h"
#include "zela_cert_util.h"
#include "zela_test_util.h"

namespace orvane::test {

inline const std::string kSignUsage = "digitalSignature,nonRepudiation";
inline const std::string kCryptUsage = "keyEncipherment,dataEncipherment";

// YYYYMMDDHHMMSSZ of now + seconds, for validities around the present.
inline std::string utcFromNow(long seconds)
{
    const std::time_t t = std::time(nullptr) + seconds;
    std::tm out{};
    gmtime_r(&t, &out);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &out);
    return text;
}

class ZelaCertTokenTest : public ZelaTokenTest {
protected:
    void SetUp() override { token = hsm.initToken("Card"); }

    CertSpec spec(const std::string &name, const std::string &keyUsage, const std::string &notBefore = "")
    {
        CertSpec s = certSpec("/C=TW/O=Example/CN=" + name, keyUsage);
        s.keyType = "rsa:1024";
        s.notBefore = notBefore;
        if (!notBefore.empty())
            s.notAfter = "20491231000000Z";
        return s;
    }

    // A certificate of the PKI on the token under the identifier, with its
    // key unless withKey is false.
    IssuedCert put(const std::string &name, const CertSpec &s, const std::string &idHex, bool withKey = true)
    {
        IssuedCert cert = pki.issue(name, s);
        if (withKey)
            hsm.importKey(token, cert.keyPem, idHex, name);
        hsm.writeCertificate(token, cert.certDer, idHex, name);
        return cert;
    }

    // The card status query and the login, with the module under a file name.
    void openCard(const std::string &module = SoftHsm::kModulePath)
    {
        ASSERT_EQ(0, selectWith(module));
        ASSERT_EQ(0, ZELA_Login("1234", ""));
    }

    // The selected-certificate getters agree with the openssl command line.
    void expectSelected(const IssuedCert &cert, const std::string &cn)
    {
        const OpensslTexts want = opensslTexts(cert.certDer);
        EXPECT_EQ(want.subject, ZELA_GetSelectedCertSubject());
        EXPECT_EQ(want.issuer, ZELA_GetSelectedCertIssuer());
        EXPECT_EQ(want.notBefore, ZELA_GetSelectedCertNotBefore());
        EXPECT_EQ(want.notAfter, ZELA_GetSelectedCertNotAfter());
        EXPECT_EQ(want.fingerprint, ZELA_GetCertFinger());
        EXPECT_EQ(fileBase64(cert.certDer), ZELA_GetSelectedCertB64());
        EXPECT_EQ(cn, ZELA_GetSelectedCertCN());
        // Serials of the test PKI have no high bit: no sign byte before them.
        EXPECT_EQ(want.serial, ZELA_GetSelectedCertSerial());
    }

    TestPki pki;
    Token token;
};

} // namespace orvane::test

#endif
