/*
 * Encrypts content for certificate holders and opens the envelopes again, crossing the toolkit
 * with the openssl command line in both directions so that neither side is checked only against
 * itself. The fixture issues the certificates once and wraps the calls: encrypt and decrypt go
 * through the toolkit, while opensslDecrypt and printed write an envelope to a file and run
 * openssl on it. The tests cover content ciphers, ways of protecting the key, mixed recipients and
 * failures, and end with signing and encrypting in one call and undoing it.
 */
#include "ToolkitTestSupport.h"

#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orvane::test::KeyHandle;
using orvane::test::opensslSays;
using orvane::test::OwnedBlob;
using orvane::test::readFileOrThrow;

// The closing line feed matters: without -binary openssl would turn it into CR LF, and the
// comparisons would fail.
const std::string kContent = "sealed: PIN letter for account 12-34\n";

// Owns one toolkit handle. Copying is deleted because two owners would free it twice. The
// overloaded operator& yields the inner pointer, so &handle can be passed as an output argument;
// use it only while the handle is empty, as an old value would be overwritten and not freed.
struct Handle {
    CryptHandle* h = nullptr;
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { QZXCryptFreeHandle(h); }
    CryptHandle** operator&() { return &h; }
    operator CryptHandle*() const { return h; }
};

// Two RSA holders and a P-256 holder of the test PKI, and a certificate
// whose Ed25519 key can take part in no envelope.
class ToolkitEnvelope : public ::testing::Test {
protected:
    // The PKI has to exist first, since file() builds its paths from the PKI directory. Carol's EC
    // key leads to key agreement, where the RSA keys of Alice and Bob lead to key encryption. The
    // Ed25519 certificate is made by openssl directly and is self-signed.
    static void SetUpTestSuite()
    {
        QZXCryptInitialize();
        pki_ = new orvane::test::TestPki();
        alice_ = new orvane::test::IssuedCert(pki_->issue("alice", orvane::test::certSpec("/CN=Alice", "")));
        bob_ = new orvane::test::IssuedCert(pki_->issue("bob", orvane::test::certSpec("/CN=Bob", "")));
        orvane::test::CertSpec ec = orvane::test::certSpec("/CN=Carol", "");
        ec.keyType = "ec:prime256v1";
        carol_ = new orvane::test::IssuedCert(pki_->issue("carol", ec));
        opensslSays({"req", "-x509", "-newkey", "ed25519", "-nodes", "-keyout", file("ed.key"), "-subj", "/CN=Ed",
                     "-outform", "DER", "-out", file("ed.der")});
        orvane::test::writeFile(file("content"), kContent);
    }
    static void TearDownTestSuite()
    {
        delete alice_;
        delete bob_;
        delete carol_;
        delete pki_;
    }
    static std::string file(const std::string& name) { return pki_->dir().file(name); }

    // Returns a raw pointer that the caller has to own, usually by putting it into Handle::h. The
    // result code is dropped, so a failed decode shows only as null.
    static CryptHandle* certificate(const std::string& derPath)
    {
        const std::string der = readFileOrThrow(derPath);
        CryptHandle* handle = nullptr;
        QZXCrypt_DecodeObject(&handle, QZX_KIND_CERTIFICATE, reinterpret_cast<const unsigned char*>(der.data()),
                              static_cast<uint32_t>(der.size()), 0, nullptr);
        return handle;
    }
    // Gives back the result code without checking it, so that refusals can be tested with the same
    // helper. The vector is taken by value, which lets callers list Handle objects in braces and
    // have them converted to raw pointers.
    uint32_t encrypt(std::vector<CryptHandle*> recipients, uint32_t cipher, uint32_t options, OwnedBlob& out)
    {
        return QZXCrypt_Encrypt(recipients.data(), static_cast<uint32_t>(recipients.size()),
                                reinterpret_cast<const unsigned char*>(kContent.data()),
                                static_cast<uint32_t>(kContent.size()), cipher, options, &out);
    }
    // openssl cms -decrypt of an envelope by a holder; the content.
    static std::string opensslDecrypt(const std::string& envelope, const orvane::test::IssuedCert& who)
    {
        orvane::test::writeFile(file("env.der"), envelope);
        // DES and RC4 live in the legacy provider of OpenSSL. The default provider must be named
        // as well, because it is no longer loaded by itself once another one is asked for.
        opensslSays({"cms", "-decrypt", "-provider", "legacy", "-provider", "default", "-binary", "-inform", "DER",
                     "-in", file("env.der"), "-recip", who.certPem, "-inkey", who.keyPem, "-out", file("opened")});
        return readFileOrThrow(file("opened"));
    }
    static std::string printed(const std::string& envelope)
    {
        orvane::test::writeFile(file("print.der"), envelope);
        return opensslSays({"cms", "-cmsout", "-print", "-inform", "DER", "-in", file("print.der")});
    }
    // The toolkit's decryption by a holder, with or without the certificate.
    static uint32_t decrypt(const std::string& envelope, const orvane::test::IssuedCert& who, bool withCert,
                            std::string& content)
    {
        Handle cert;
        // Without the certificate a null handle is passed, and the private key alone has to find
        // the recipient entry it opens.
        if (withCert)
            cert.h = certificate(who.certDer);
        KeyHandle key(who.keyPem, true);
        OwnedBlob out;
        const uint32_t result = QZXCrypt_Decrypt(cert, key, reinterpret_cast<const unsigned char*>(envelope.data()),
                                                 static_cast<uint32_t>(envelope.size()), 0, &out);
        // The content is emptied on failure, so text from an earlier call cannot pass for a
        // result.
        content = out.blob.data != nullptr ? out.str() : "";
        return result;
    }

    static orvane::test::TestPki* pki_;
    static orvane::test::IssuedCert* alice_;
    static orvane::test::IssuedCert* bob_;
    static orvane::test::IssuedCert* carol_;
};

orvane::test::TestPki* ToolkitEnvelope::pki_ = nullptr;
orvane::test::IssuedCert* ToolkitEnvelope::alice_ = nullptr;
orvane::test::IssuedCert* ToolkitEnvelope::bob_ = nullptr;
orvane::test::IssuedCert* ToolkitEnvelope::carol_ = nullptr;

TEST_F(ToolkitEnvelope, EveryContentCipherOpensWithOpenssl)
{
    Handle alice;
    alice.h = certificate(alice_->certDer);
    // Several ids lead to one cipher: 0 and 1 both show des-cbc, and 5 and 0x105 both show
    // aes-128-cbc. The print proves which cipher was used, since a successful decryption alone
    // would not tell.
    const struct {
        uint32_t id;
        const char* shown;
    } ciphers[] = {{0, "des-cbc"},     {1, "des-cbc"},     {2, "des-ede3-cbc"}, {4, "rc4"},
                   {5, "aes-128-cbc"}, {6, "aes-192-cbc"}, {7, "aes-256-cbc"},  {0x105, "aes-128-cbc"}};
    for (const auto& c : ciphers) {
        OwnedBlob envelope;
        ASSERT_EQ(encrypt({alice}, c.id, 0, envelope), 0u) << c.id;
        EXPECT_NE(printed(envelope.str()).find(c.shown), std::string::npos) << c.id;
        EXPECT_EQ(opensslDecrypt(envelope.str(), *alice_), kContent) << c.id;
    }
    // These are a gap inside the range, the first id after it and a far value.
    for (uint32_t refused : {3u, 8u, 0xFFu}) {
        OwnedBlob envelope;
        EXPECT_EQ(encrypt({alice}, refused, 0, envelope), static_cast<uint32_t>(QZX_BAD_ARGUMENT)) << refused;
    }
}

TEST_F(ToolkitEnvelope, RecipientsAndKeyEncryption)
{
    Handle alice;
    Handle bob;
    Handle carol;
    alice.h = certificate(alice_->certDer);
    bob.h = certificate(bob_->certDer);
    carol.h = certificate(carol_->certDer);

    // One envelope carries the content key once for each recipient. Bob is second in the list, so
    // his decryption without a certificate shows that the search goes past an entry that is not
    // his.
    OwnedBlob two;
    ASSERT_EQ(encrypt({alice, bob}, 7, 0, two), 0u);
    for (const auto* who : {alice_, bob_}) {
        EXPECT_EQ(opensslDecrypt(two.str(), *who), kContent);
        for (bool withCert : {true, false}) {
            std::string content;
            EXPECT_EQ(decrypt(two.str(), *who, withCert, content), 0u);
            EXPECT_EQ(content, kContent);
        }
    }

    // The option value 0x44 turns on OAEP with SHA-256 for an RSA recipient. The hash for OAEP and
    // its mask function are both looked up in the print, because decryption would succeed with
    // other hashes too.
    OwnedBlob oaep;
    ASSERT_EQ(encrypt({alice}, 5, 0x44, oaep), 0u);
    const std::string shown = printed(oaep.str());
    EXPECT_NE(shown.find("rsaesOaep"), std::string::npos);
    EXPECT_NE(shown.find(":sha256"), std::string::npos) << shown;
    EXPECT_NE(shown.find(":mgf1"), std::string::npos) << shown;
    EXPECT_EQ(opensslDecrypt(oaep.str(), *alice_), kContent);

    // For an EC recipient the options choose the hash of the key derivation: 0 gives SHA-1, and 3
    // to 6 give SHA-224 to SHA-512.
    const struct {
        uint32_t options;
        const char* scheme;
    } kdfs[] = {{0, "sha1kdf"}, {3, "sha224kdf"}, {4, "sha256kdf"}, {5, "sha384kdf"}, {6, "sha512kdf"}};
    for (const auto& k : kdfs) {
        OwnedBlob ec;
        ASSERT_EQ(encrypt({carol}, 5, k.options, ec), 0u) << k.options;
        EXPECT_NE(printed(ec.str()).find(k.scheme), std::string::npos) << k.options;
        EXPECT_EQ(opensslDecrypt(ec.str(), *carol_), kContent) << k.options;
        std::string content;
        EXPECT_EQ(decrypt(ec.str(), *carol_, true, content), 0u);
        EXPECT_EQ(content, kContent);
    }
}

TEST_F(ToolkitEnvelope, RecipientArrayChecks)
{
    Handle alice;
    Handle ed;
    alice.h = certificate(alice_->certDer);
    ed.h = certificate(file("ed.der"));
    ASSERT_NE(ed.h, nullptr);
    OwnedBlob out;
    // A null entry and an entry of another kind each fail the whole call, even though Alice is a
    // valid recipient. Contrast this with the Ed25519 holder below, who is merely skipped.
    EXPECT_EQ(encrypt({alice, nullptr}, 5, 0, out), static_cast<uint32_t>(QZX_BAD_ARGUMENT));
    KeyHandle key(alice_->keyPem, true);
    EXPECT_EQ(encrypt({alice, key}, 5, 0, out), static_cast<uint32_t>(QZX_KIND_MISMATCH));
    // A holder whose key takes part in no envelope is left out; with no
    // holder left there is no envelope.
    EXPECT_EQ(encrypt({ed}, 5, 0, out), static_cast<uint32_t>(QZX_ENCRYPT_FAILED));
    // No refusal may leave anything in out. The next call depends on it as well, since a blob with
    // data would be taken as the caller's own buffer.
    EXPECT_EQ(out.blob.data, nullptr);
    // The unusable holder comes first, so skipping it must not end the loop over the recipients.
    ASSERT_EQ(encrypt({ed, alice}, 5, 0, out), 0u);
    EXPECT_EQ(opensslDecrypt(out.str(), *alice_), kContent);
}

TEST_F(ToolkitEnvelope, OpensslEnvelopesOpen)
{
    const struct {
        const orvane::test::IssuedCert* who;
        std::vector<std::string> options;
    } made[] = {
        {alice_, {"-aes256"}},
        {alice_, {"-des3"}},
        {alice_, {"-aes128", "-keyopt", "rsa_padding_mode:oaep", "-keyopt", "rsa_oaep_md:sha256"}},
        {carol_, {"-aes128"}},
    };
    for (const auto& m : made) {
        std::vector<std::string> argv = {"cms", "-encrypt", "-binary",        "-in",    file("content"), "-outform",
                                         "DER", "-out",     file("made.der"), "-recip", m.who->certPem};
        // The options go after -recip because openssl applies -keyopt to the recipient named
        // before it.
        argv.insert(argv.end(), m.options.begin(), m.options.end());
        opensslSays(argv);
        for (bool withCert : {true, false}) {
            std::string content;
            EXPECT_EQ(decrypt(readFileOrThrow(file("made.der")), *m.who, withCert, content), 0u) << m.options[0];
            EXPECT_EQ(content, kContent) << m.options[0];
        }
    }
}

TEST_F(ToolkitEnvelope, DecryptionFailures)
{
    Handle alice;
    alice.h = certificate(alice_->certDer);
    OwnedBlob envelope;
    ASSERT_EQ(encrypt({alice}, 5, 0, envelope), 0u);
    std::string content;
    // Bob's certificate with Alice's key: refused before any decryption.
    {
        Handle bob;
        bob.h = certificate(bob_->certDer);
        KeyHandle key(alice_->keyPem, true);
        OwnedBlob out;
        // The string returned by str() is a temporary, but it lives until the end of the full
        // expression, so its pointer stays valid during the call.
        EXPECT_EQ(QZXCrypt_Decrypt(bob, key, reinterpret_cast<const unsigned char*>(envelope.str().data()),
                                   static_cast<uint32_t>(envelope.blob.length), 0, &out),
                  static_cast<uint32_t>(QZX_KEY_MISMATCH));
    }
    // Bytes that are no CMS structure at all fail in parsing. A sound envelope with a key that is
    // not among its recipients gets through parsing and fails in decryption.
    EXPECT_EQ(decrypt("not a content info", *alice_, false, content), static_cast<uint32_t>(QZX_BAD_PKCS7));
    EXPECT_EQ(decrypt(envelope.str(), *bob_, false, content), static_cast<uint32_t>(QZX_DECRYPT_FAILED));

    // Signed data is valid CMS but not an envelope, so it too passes the parser and is refused
    // only by the decryption step.
    opensslSays({"cms", "-sign", "-binary", "-nodetach", "-in", file("content"), "-signer", alice_->certPem, "-inkey",
                 alice_->keyPem, "-outform", "DER", "-out", file("signed.der")});
    // Traces from earlier calls are taken and dropped here, so that a CMS_decrypt entry found
    // afterwards belongs to this decryption.
    orvane::test::Traces::take();
    EXPECT_EQ(decrypt(readFileOrThrow(file("signed.der")), *alice_, true, content),
              static_cast<uint32_t>(QZX_DECRYPT_FAILED));
    EXPECT_NE(orvane::test::Traces::take().find("CMS_decrypt "), std::string::npos);

    // Two-call rule: the needed length, then the content and a NUL.
    KeyHandle key(alice_->keyPem, true);
    unsigned char small[4];
    // The blob offers 4 bytes for a content of 37, and its length is changed to 37 by the refusal.
    CryptBlob tooSmall{sizeof small, small};
    EXPECT_EQ(
        QZXCrypt_Decrypt(alice, key, envelope.blob.data, static_cast<uint32_t>(envelope.blob.length), 0, &tooSmall),
        static_cast<uint32_t>(QZX_BUFFER_TOO_SMALL));
    EXPECT_EQ(tooSmall.length, kContent.size());
    OwnedBlob whole;
    ASSERT_EQ(QZXCrypt_Decrypt(alice, key, envelope.blob.data, static_cast<uint32_t>(envelope.blob.length), 0, &whole),
              0u);
    // The NUL lies at index length, so it is not counted.
    EXPECT_EQ(whole.blob.data[whole.blob.length], 0);
}

TEST_F(ToolkitEnvelope, SignThenEncryptAndBack)
{
    // Alice signs and Bob receives. The store holds the CA that issued both, which the signing
    // side needs for the chain and the verifying side needs for QZX_VERIFY_CHAIN.
    Handle signer;
    Handle recipient;
    Handle store;
    signer.h = certificate(alice_->certDer);
    recipient.h = certificate(bob_->certDer);
    ASSERT_EQ(QZXCrypt_LoadStore(&store, readFileOrThrow(pki_->ca().certPem).c_str(), nullptr), 0u);
    KeyHandle aliceKey(alice_->keyPem, true);
    OwnedBlob envelope;
    ASSERT_EQ(QZXCrypt_SignAndEncrypt(signer, aliceKey, recipient, store,
                                      reinterpret_cast<const unsigned char*>(kContent.data()),
                                      static_cast<uint32_t>(kContent.size()), 0x4105, QZX_DIGEST_SHA256, &envelope),
              0u);
    EXPECT_NE(printed(envelope.str()).find("aes-128-cbc"), std::string::npos);
    // Bob's key takes off the outer layer with openssl, and what remains is the DER of the signed
    // data. Verification is given no -content, so the signed data has to carry the content itself.
    orvane::test::writeFile(file("signed.der"), opensslDecrypt(envelope.str(), *bob_));
    opensslSays({"smime", "-verify", "-binary", "-inform", "DER", "-in", file("signed.der"), "-CAfile",
                 pki_->ca().certPem, "-out", file("verified")});
    EXPECT_EQ(readFileOrThrow(file("verified")), kContent);

    KeyHandle bobKey(bob_->keyPem, true);
    OwnedBlob content;
    Handle who;
    // The same envelope goes back through the toolkit: Bob's certificate and key open it, and the
    // store checks the signer. The last argument hands out the signer's certificate, which the
    // caller then owns.
    ASSERT_EQ(
        QZXCrypt_DecryptAndVerify(store, recipient, bobKey, envelope.blob.data,
                                  static_cast<uint32_t>(envelope.blob.length), 0, QZX_VERIFY_CHAIN, &content, &who),
        0u);
    EXPECT_EQ(content.str(), kContent);
    char* cn = nullptr;
    // With 0x10000 the subject comes back as the bare name, "Alice" and not "CN=Alice". The string
    // is allocated by the toolkit and must be freed by the caller.
    ASSERT_EQ(QZXCrypt_CertGetSubject(who, 0x10000, &cn), 0u);
    EXPECT_STREQ(cn, "Alice");
    QZCryptMemFree(cn);
}

} // namespace
