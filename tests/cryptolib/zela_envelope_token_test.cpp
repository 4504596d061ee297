// Opening enveloped and signed-and-enveloped messages, and the session key,
// with the private keys of SoftHSM2 tokens; messages from openssl and the
// OpenSSL API, wrapped keys checked with openssl pkeyutl.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "api/zela_api.h"
#include "engine/pkcs7_msg.h"
#include "engine/tdes.h"
#include "zela_pkcs7_util.h"
#include "zela_token_certs.h"

namespace orvane::test {
namespace {

// Certificates are issued through pki, some are put on a token with their keys, and what the
// library opens or wraps is compared with openssl. A test puts its certificates first and calls
// openCard afterwards. Signed-and-enveloped plaintext stays in the library and is read through
// getters, while PKCS7Decrypt hands out a buffer that the test frees. The session key is state
// inside the library, replaced by generate3DESkey and Decrypt3DesKey, so the tests see it only by
// wrapping it for a certificate and unwrapping the result with openssl.
constexpr long kDay = 86400;
constexpr long kHour = 3600;

class ZelaEnvelopeTokenTest : public ZelaCertTokenTest {
protected:
    // A key-encipherment certificate valid from a month ago (or as given).
    CertSpec cryptSpec(const std::string &name, long fromNow = -30 * kDay, long untilNow = 365 * kDay)
    {
        CertSpec s = certSpec("/C=TW/O=Example/CN=" + name, kCryptUsage);
        s.keyType = "rsa:1024";
        // Both offsets are seconds relative to now, negative for the past: the default start is
        // -30 * 86400 = -2592000.
        s.notBefore = utcFromNow(fromNow);
        s.notAfter = utcFromNow(untilNow);
        return s;
    }

    std::string file(const std::string &name) const { return pki.dir().file(name); }

    // The library's plaintext after an opening.
    std::string opened() const
    {
        // The reported length bounds the copy, so zero bytes inside the plaintext would survive.
        // The "<null>" text keeps a missing buffer apart from an empty plaintext in a failed
        // comparison.
        const unsigned char *data = ZELA_GetSignAndEnveloped_DecryptData();
        return data != nullptr ? std::string(reinterpret_cast<const char *>(data),
                                             static_cast<std::size_t>(ZELA_GetSignAndEnveloped_DecryptDataLen()))
                               : "<null>";
    }

    void expectNothingOpened() const
    {
        EXPECT_EQ(nullptr, ZELA_GetSignAndEnveloped_DecryptData());
        EXPECT_EQ(0, ZELA_GetSignAndEnveloped_DecryptDataLen());
    }

    // openssl pkeyutl's decryption of the wrapped part with the key file.
    std::string unwrapWithOpenssl(const IssuedCert &cert, const std::string &wrapped)
    {
        // The wrapped text is the base64 of the encrypted key, an '@', then the base64 of the
        // certificate's serial number. Only the part before the '@' goes to openssl: "QUJD@Ag=="
        // would give the bytes of "QUJD".
        const std::string key = unbase64(wrapped.substr(0, wrapped.find('@')));
        return runChecked(
            {"openssl", "pkeyutl", "-decrypt", "-inkey", cert.keyPem, "-in", writeFile(file("wrapped.bin"), key)});
    }

    // Wraps whichever session key the library holds at the moment of the call, so two calls around
    // a key change show the old and the new key.
    std::string wrapSessionKey(const IssuedCert &cert)
    {
        char *out = nullptr;
        EXPECT_EQ(0, Encrypt3DesKey(fileBase64(cert.certDer).c_str(), &out)) << getErrMsg();
        return takeText(out);
    }
};

TEST_F(ZelaEnvelopeTokenTest, SignedAndEnvelopedOpensWithTheWholePlaintext)
{
    // The signer's certificate is issued but never put on the token: opening needs the recipient's
    // key alone, and the signature is checked by the test itself.
    const IssuedCert signer = pki.issue("Bank", certSpec("/CN=Bank", kSignUsage));
    const IssuedCert elsewhere = pki.issue("Elsewhere", cryptSpec("Elsewhere"));
    const IssuedCert mine = put("Mine", cryptSpec("Mine"), kKeyxId);
    openCard();
    // The sizes also vary the padding of the 8-byte cipher blocks: 17 bytes are padded to 24 and 1
    // byte to 8, while 1000 and 10000 are multiples of 8 and gain a whole block, 1008 and 10008.
    // Padding left in the result would show in the length.
    const struct {
        std::vector<const IssuedCert *> recipients;
        const EVP_CIPHER *cipher;
        std::size_t size;
    } cases[] = {
        {{&mine}, EVP_des_ede3_cbc(), 1000},
        // Two recipients: the token holds the second one's certificate.
        {{&elsewhere, &mine}, EVP_des_ede3_cbc(), 17},
        {{&mine}, EVP_des_ede3_cbc(), 1},
        // Larger than 4096 bytes: nothing is cut.
        {{&mine}, EVP_des_ede3_cbc(), 10000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        const std::string content = randomText(c.size);
        const std::string message = signedAndEnveloped(content, signer, c.recipients, c.cipher);
        ASSERT_EQ(0, ZELA_Decrypt_SignAndEnveloped(base64(message).c_str())) << ZELA_GetErrorMsg();
        EXPECT_EQ(0, ZELA_GetErrorCode());
        ASSERT_EQ(static_cast<int>(c.size), ZELA_GetSignAndEnveloped_DecryptDataLen());
        EXPECT_EQ(content, opened());
        // A zero byte follows the plaintext outside the reported length, so the library's buffer
        // must hold at least c.size + 1 bytes.
        EXPECT_EQ(0, ZELA_GetSignAndEnveloped_DecryptData()[c.size]);
        // The plaintext is exactly what the sender signed.
        EXPECT_TRUE(signerSignatureVerifies(message, signer, opened()));
    }
}

TEST_F(ZelaEnvelopeTokenTest, RefusedOpeningsLeaveNoPlaintext)
{
    const IssuedCert signer = pki.issue("Bank", certSpec("/CN=Bank", kSignUsage));
    const IssuedCert mine = put("Mine", cryptSpec("Mine"), "01");
    // The last argument makes this the recipient whose certificate is found but whose key cannot
    // be used: its case below ends in 0x8017, not in the 0x8016 of a missing certificate.
    const IssuedCert keyless = put("Keyless", cryptSpec("Keyless"), "02", false);
    const IssuedCert elsewhere = pki.issue("Elsewhere", cryptSpec("Elsewhere"));
    const std::string content = "statement";
    // One valid message serves twice: it is refused while no token is open, and later it is opened
    // before each refusal.
    const std::string forMine = base64(signedAndEnveloped(content, signer, {&mine}));

    // Without a token.
    EXPECT_EQ(0x8001, ZELA_Decrypt_SignAndEnveloped(forMine.c_str()));
    EXPECT_NE(std::string::npos, std::string(ZELA_GetErrorMsg()).find("no token available")) << ZELA_GetErrorMsg();
    expectNothingOpened();

    openCard();
    runChecked({"openssl", "smime", "-encrypt", "-des3", "-binary", "-outform", "DER", "-in",
                writeFile(file("content"), content), "-out", file("env.der"), mine.certPem});
    // A null argument needs its own flag because a std::string cannot hold one. "QUJD" is valid
    // base64, but it decodes to the three bytes "ABC", which are no message.
    const struct {
        std::string text;
        bool isNull;
        int code;
        std::string message; // contained in the error text; empty: the whole text is empty
    } cases[] = {
        {"", true, 0x8014, ""},
        {"QUJD", false, 0x8014, ""},
        // An enveloped message is not signed-and-enveloped.
        {base64(readFileOrThrow(file("env.der"))), false, 0x8014, ""},
        {base64(signedAndEnveloped(content, signer, {&mine}, EVP_aes_128_cbc())), false, 0x8048, ""},
        {base64(signedAndEnveloped(content, signer, {&elsewhere})), false, 0x8016, "no cert available"},
        {base64(signedAndEnveloped(content, signer, {&keyless})), false, 0x8017, "error:"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        // A successful opening comes first, so the library holds a plaintext when the refused call
        // starts. Without it, expectNothingOpened would pass even if a refusal left the earlier
        // plaintext in place.
        ASSERT_EQ(0, ZELA_Decrypt_SignAndEnveloped(forMine.c_str()));
        EXPECT_EQ(c.code, ZELA_Decrypt_SignAndEnveloped(c.isNull ? nullptr : c.text.c_str()));
        EXPECT_EQ(c.code, ZELA_GetErrorCode());
        const std::string message = ZELA_GetErrorMsg();
        // Finding an empty string always succeeds, so cases that expect no text need a comparison
        // of the whole message.
        if (c.message.empty())
            EXPECT_EQ("", message);
        else
            EXPECT_NE(std::string::npos, message.find(c.message)) << message;
        expectNothingOpened();
    }
}

TEST_F(ZelaEnvelopeTokenTest, RecipientValidityCarriesTheEightHourShift)
{
    const IssuedCert signer = pki.issue("Bank", certSpec("/CN=Bank", kSignUsage));
    // With the shift, an end 3 hours ago counts as 5 hours ahead and the message opens; an end 9
    // hours ago counts as 1 hour ago and gives 5055. A start 1 hour ahead is refused with 5056.
    const struct {
        const char *name;
        long from;
        long until;
        int code;
    } cases[] = {
        // The end is read as UTC + 8 hours: three hours past still opens.
        {"Ended3h", -30 * kDay, -3 * kHour, 0},
        {"Ended9h", -30 * kDay, -9 * kHour, 5055},
        {"Starts1h", kHour, 30 * kDay, 5056},
    };
    // All three certificates go onto the token, under the ids 01 to 03, before the card is opened;
    // the loop then picks one by sealing a message for it alone.
    std::vector<std::pair<IssuedCert, int>> certs;
    int id = 1;
    for (const auto &c : cases)
        certs.emplace_back(put(c.name, cryptSpec(c.name, c.from, c.until), "0" + std::to_string(id++)), c.code);
    openCard();
    for (const auto &[cert, code] : certs) {
        SCOPED_TRACE(code);
        const std::string message = signedAndEnveloped("document", signer, {&cert});
        EXPECT_EQ(code, ZELA_Decrypt_SignAndEnveloped(base64(message).c_str()));
        if (code != 0) {
            // A validity refusal is told by its code only, and the message stays empty.
            EXPECT_STREQ("", ZELA_GetErrorMsg());
        }
    }
}

TEST_F(ZelaEnvelopeTokenTest, EnvelopedDataOfOpensslAndOfTheLibraryOpens)
{
    const IssuedCert mine = put("Mine", cryptSpec("Mine"), "01");
    openCard();
    const std::string content = randomText(6000);
    writeFile(file("content"), content);
    for (const std::string cipher : {"-des3", "-aes128"}) {
        SCOPED_TRACE(cipher);
        runChecked({"openssl", "smime", "-encrypt", cipher, "-binary", "-outform", "DER", "-in", file("content"),
                    "-out", file("env.der"), mine.certPem});
        // Fresh values for each cipher: the null pointer lets the refused AES case show that no
        // buffer was handed out.
        unsigned char *out = nullptr;
        int length = -1;
        const int code = PKCS7Decrypt(base64(readFileOrThrow(file("env.der"))).c_str(), &out, &length);
        if (cipher == "-aes128") {
            EXPECT_EQ(0x8048, code);
            EXPECT_EQ(nullptr, out);
            continue;
        }
        ASSERT_EQ(0, code) << getErrMsg();
        ASSERT_EQ(6000, length);
        EXPECT_EQ(content, std::string(reinterpret_cast<char *>(out), 6000));
        // The terminator lies just past the reported length, as it does for the
        // signed-and-enveloped plaintext.
        EXPECT_EQ(0, out[6000]);
        // The buffer belongs to the caller and is released with free.
        std::free(out);
    }

    // The library's own envelope for the token's certificate.
    ASSERT_EQ(0, ZELA_CertEncrypt(fileBase64(mine.certDer).c_str(), ucharsOf(content), 2000));
    unsigned char *out = nullptr;
    int length = -1;
    // The library's own output goes straight back in, so the base64 text that ZELA_CertEncrypt
    // leaves behind its getter must be in the form PKCS7Decrypt reads.
    ASSERT_EQ(0, PKCS7Decrypt(ZELA_GetCertEncryptedData(), &out, &length)) << getErrMsg();
    // Only the first 2000 of the 6000 bytes were passed for encryption, so the comparison takes
    // that prefix.
    EXPECT_EQ(content.substr(0, 2000), std::string(reinterpret_cast<char *>(out), static_cast<std::size_t>(length)));
    std::free(out);
}

TEST_F(ZelaEnvelopeTokenTest, SessionKeyWrapsForOpensslAndUnwrapsOnTheToken)
{
    const IssuedCert mine = put("Mine", cryptSpec("Mine"), "01");
    openCard();
    ASSERT_EQ(0, generate3DESkey());
    const std::string wrapped = wrapSessionKey(mine);
    const std::string key = unwrapWithOpenssl(mine, wrapped);
    // A triple DES key is three DES keys of 8 bytes each.
    ASSERT_EQ(24U, key.size());
    // DES keeps the lowest bit of each key byte for odd parity, so every byte must have an odd
    // number of one bits: 0x01 passes, 0x03 does not.
    for (const unsigned char b : key)
        EXPECT_EQ(1, __builtin_parity(b)) << static_cast<int>(b);
    const X509Ptr x509 = loadCert(mine);
    unsigned char *serial = nullptr;
    // Given a null pointer, i2d_ASN1_INTEGER allocates the output itself, hence the OPENSSL_free
    // below. The encoding includes tag and length: serial 5 would be 02 01 05.
    const int serialLength = i2d_ASN1_INTEGER(X509_get0_serialNumber(x509.get()), &serial);
    EXPECT_EQ(base64Of(serial, static_cast<std::size_t>(serialLength)), wrapped.substr(wrapped.find('@') + 1));
    OPENSSL_free(serial);

    // A new key, then the old one back from its wrapping on the token.
    ASSERT_EQ(0, generate3DESkey());
    // The new key must differ from the old one, or the final comparison would hold even if
    // Decrypt3DesKey restored nothing.
    ASSERT_NE(key, unwrapWithOpenssl(mine, wrapSessionKey(mine)));
    // Leading '@' characters are accepted, so the separator is not simply the first '@' in the
    // text.
    ASSERT_EQ(0, Decrypt3DesKey(("@@" + wrapped).c_str())) << getErrMsg();
    EXPECT_EQ(key, unwrapWithOpenssl(mine, wrapSessionKey(mine)));
}

TEST_F(ZelaEnvelopeTokenTest, SessionKeyRefusals)
{
    const IssuedCert mine = put("Mine", cryptSpec("Mine"), "01");
    CertSpec keyOnly = cryptSpec("KeyOnly");
    // Key encipherment as the only usage is refused below, while certificates with kCryptUsage are
    // accepted.
    keyOnly.keyUsage = "keyEncipherment";
    const IssuedCert keyEnciphermentOnly = pki.issue("KeyOnly", keyOnly);
    const IssuedCert elsewhere = pki.issue("Elsewhere", cryptSpec("Elsewhere"));
    loadCryptoTables();
    ASSERT_EQ(0, generate3DESkey());
    // Wrapping works before any card is open, since it needs just the certificate's public key;
    // unwrapping needs the token and fails on the next line.
    const std::string wrapped = wrapSessionKey(mine);
    EXPECT_EQ(0x900E, Decrypt3DesKey(wrapped.c_str()));
    EXPECT_STREQ("no slot error!!", getErrMsg());

    openCard();
    char *out = nullptr;
    EXPECT_EQ(0x900D, Encrypt3DesKey(fileBase64(keyEnciphermentOnly.certDer).c_str(), &out));
    EXPECT_STREQ("no KeyEncipherment KeyUsage!!", getErrMsg());
    // A null certificate shares the code 0x900D with the wrong usage, so only the message tells
    // the two apart.
    EXPECT_EQ(0x900D, Encrypt3DesKey(nullptr, &out));
    EXPECT_STREQ("no base64X509 error!!", getErrMsg());
    EXPECT_EQ(nullptr, out);

    // A 16-byte key wrapped for the token's certificate is no session key.
    const std::string serialPart = wrapped.substr(wrapped.find('@'));
    runChecked({"openssl", "pkeyutl", "-encrypt", "-certin", "-inkey", mine.certPem, "-in",
                writeFile(file("short.bin"), std::string(16, 'k')), "-out", file("short.enc")});
    const std::string shortKey = base64(readFileOrThrow(file("short.enc"))) + serialPart;
    // The first 8 base64 characters of another certificate decode to 6 bytes, a well-formed second
    // part that matches no serial number on the token.
    const std::string otherSerial =
        wrapped.substr(0, wrapped.find('@') + 1) + fileBase64(elsewhere.certDer).substr(0, 8);
    const struct {
        std::string text;
        const char *message; // contained in the error text
    } cases[] = {
        {"no separator", "no input data error!!"}, {"QUJD@", "no input data error!!"},
        {"QUJD@###", "no input data error!!"},     {shortKey, "no input data error!!"},
        {otherSerial, "no cert available"},
    };
    // The current key is recorded before the refusals and compared after them: a failed unwrapping
    // must leave the session key as it was.
    const std::string before = unwrapWithOpenssl(mine, wrapSessionKey(mine));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(0x900E, Decrypt3DesKey(c.text.c_str()));
        EXPECT_NE(std::string::npos, std::string(getErrMsg()).find(c.message)) << getErrMsg();
    }
    EXPECT_EQ(before, unwrapWithOpenssl(mine, wrapSessionKey(mine)));
}

} // namespace
} // namespace orvane::test
