// A request signed in two steps by a card, played by a SoftHSM2 token key:
// the builder hands out the digest, the token signs its DigestInfo, and
// openssl accepts the finished request.
#include <gtest/gtest.h>

#include <string>

#include "der_test_util.h"
#include "support/softhsm.h"

namespace orvane::test {
namespace {

const Bytes kSha1Prefix = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
const Bytes kSha256Prefix = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                             0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

class DerCardRequestTest : public SoftHsmTest {
protected:
    // The token's PKCS#1 v1.5 signature of the bytes (RSA-PKCS: the caller
    // gives the DigestInfo).
    Bytes cardSign(const Token &token, const Bytes &digestInfo)
    {
        writeBytes(hsm.dir().file("card.in"), digestInfo);
        runChecked({"pkcs11-tool", "--module", hsm.module(), "--slot", std::to_string(token.slotId), "--login", "--pin",
                    token.userPin, "--sign", "-m", "RSA-PKCS", "--id", kSignId, "--input-file",
                    hsm.dir().file("card.in"), "--output-file", hsm.dir().file("card.sig")});
        return readBytes(hsm.dir().file("card.sig"));
    }
};

TEST_F(DerCardRequestTest, TokenSignedRequestsVerify)
{
    const OpensslKey key = makeKey(hsm.dir(), "card");
    const Token token = hsm.initToken("Card");
    hsm.importKey(token, key.pem, kSignId, "card key");
    RsaContext publicKey;
    ASSERT_EQ(0, rsa_set_java_pubkey(publicKey.get(), key.spkiBase64.c_str()));

    const struct {
        int flag;
        std::size_t digestLen;
        const Bytes &prefix;
        const char *algorithm;
    } cases[] = {{1, 32, kSha256Prefix, "sha256WithRSAEncryption"}, {0, 20, kSha1Prefix, "sha1WithRSAEncryption"}};
    for (const auto &c : cases) {
        X509Builder builder;
        x509write_init_raw(&builder);
        ASSERT_EQ(0, x509write_add_subject(&builder, "C=TW;O=Orvane;CN=Card Holder"));
        ASSERT_EQ(0, x509write_add_pubkey(&builder, publicKey.get()));
        Bytes digest(40, 0xEE);
        ASSERT_EQ(0, x509write_create_cardcsr(&builder, c.flag, digest.data()));
        EXPECT_EQ(Bytes(40 - c.digestLen, 0xEE), Bytes(digest.begin() + static_cast<long>(c.digestLen), digest.end()));
        digest.resize(c.digestLen);

        Bytes digestInfo = c.prefix;
        digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());
        const Bytes signature = cardSign(token, digestInfo);
        ASSERT_EQ(0, x509write_make_signByCard(&builder, signature.data(), static_cast<int>(signature.size())));

        std::string pem = hsm.dir().file("card.csr");
        ASSERT_EQ(0, x509write_csrfile(&builder, pem.data(), ZELA_DER_FORMAT_PEM));
        EXPECT_NE(std::string::npos, runChecked({"openssl", "req", "-in", pem, "-verify", "-noout"}).find("verify OK"))
            << c.algorithm;
        EXPECT_NE(std::string::npos, runChecked({"openssl", "req", "-in", pem, "-noout", "-text"}).find(c.algorithm));
        x509write_free_raw(&builder);
    }
}

} // namespace
} // namespace orvane::test
