// Certificate and key listings with the card vendors' search variants, the
// lookups between them, and records kept across a re-login.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "p11/p11_internal.h"
#include "p11/p11_share.h"
#include "p11_test_util.h"
#include "support/softhsm.h"
#include "support/test_pki.h"

namespace orvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Gives the slash form, such as "/CN=Signer", so results compare directly with the subjects passed
// to certSpec. The 256 bytes include the terminator, so a longer name would come back cut off.
std::string subjectOf(const X509 *x509)
{
    char text[256];
    X509_NAME_oneline(X509_get_subject_name(x509), text, sizeof text);
    return text;
}

// Copies the labels, so the result stays usable after the token drops its list. A null label
// becomes "(none)", because building a std::string from null is undefined. With n at 0 the pointer
// is not read and may be null.
std::vector<std::string> certLabels(PKCS11_CERT *certs, unsigned int n)
{
    std::vector<std::string> labels;
    for (unsigned int i = 0; i < n; ++i)
        labels.push_back(certs[i].label != nullptr ? certs[i].label : "(none)");
    return labels;
}

// The two halves of a pair can carry the same label, so the prefix from isPrivate is what tells
// them apart. Unlike certLabels, this needs a label on each key.
std::vector<std::string> keyLabels(PKCS11_KEY *keys, unsigned int n)
{
    std::vector<std::string> labels;
    for (unsigned int i = 0; i < n; ++i)
        labels.push_back(std::string(keys[i].isPrivate ? "private " : "public ") + keys[i].label);
    return labels;
}

// Returns the modulus as big-endian bytes without leading zeros, the form KeyNumbers builds from
// the token's own number. The certificate must hold an RSA key. Since n starts null, OpenSSL
// allocates the number and it has to be freed here, while the public key is borrowed from the
// certificate.
std::vector<unsigned char> certModulus(X509 *x509)
{
    BIGNUM *n = nullptr;
    EVP_PKEY_get_bn_param(X509_get0_pubkey(x509), OSSL_PKEY_PARAM_RSA_N, &n);
    std::vector<unsigned char> bytes(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, bytes.data());
    BN_free(n);
    return bytes;
}

// A DIZ-style token: signing objects under "SIGN", key-exchange objects under
// "KEYX", a CA certificate without a key, and an EC key pair that no key
// listing may show.
class P11ObjectsTest : public SoftHsmTest {
protected:
    void SetUp() override
    {
        // These two values are not members of the fixture, so they can carry over between tests:
        // KeyNumbers, for one, ends with v_CardType at 2. They are reset both here and in
        // TearDown.
        v_CertTypeTmp = 0;
        v_CardType = 0;
        // OpenSSL's error queue belongs to the thread, not to the test. An entry left from earlier
        // would spoil the queueEmpty and takeError checks.
        ERR_clear_error();
        signer = pki.issue("signer", certSpec("/CN=Signer", "digitalSignature,nonRepudiation"));
        crypter = pki.issue("crypter", certSpec("/CN=Crypter", "keyEncipherment,dataEncipherment"));
        diz = hsm.initToken("DIZ");
        // Key and certificate go in under the same identifier, which is what ties a pair together
        // for the searches by usage.
        hsm.importKey(diz, signer.keyPem, kSignId, "sign key");
        hsm.writeCertificate(diz, signer.certDer, kSignId, "sign cert");
        hsm.importKey(diz, crypter.keyPem, kKeyxId, "keyx key");
        hsm.writeCertificate(diz, crypter.certDer, kKeyxId, "keyx cert");
        // Identifier "01" matches neither usage, so the lists expected for this token leave the CA
        // certificate out.
        hsm.writeCertificate(diz, pki.ca().certDer, "01", "ca cert");
        // Under "SIGN" too, so every search that matches by identifier meets it.
        hsm.generateKeyPair(diz, "EC:prime256v1", kSignId, "ec key");
    }
    void TearDown() override
    {
        v_CertTypeTmp = 0;
        v_CardType = 0;
        ERR_clear_error();
    }

    // EXPECT is used because ASSERT cannot return from a function with a result. After a failed
    // call the test goes on with whatever n holds, which starts at 0.
    std::vector<std::string> listCerts(PKCS11_TOKEN *token)
    {
        PKCS11_CERT *certs = nullptr;
        unsigned int n = 0;
        EXPECT_EQ(0, PKCS11_enumerate_certs(token, &certs, &n));
        return certLabels(certs, n);
    }

    // What this shows depends on the login state and on the cached list at the moment of the call.
    // The strings are copies, so they survive a later login that drops the list.
    std::vector<std::string> listKeys(PKCS11_TOKEN *token)
    {
        PKCS11_KEY *keys = nullptr;
        unsigned int n = 0;
        EXPECT_EQ(0, PKCS11_enumerate_keys(token, &keys, &n));
        return keyLabels(keys, n);
    }

    // Logs in to the DIZ token and finds the signing certificate and its key.
    PKCS11_KEY *signKeyAfterLogin(LoadedModule &module, PKCS11_CERT **signCert)
    {
        // Both results point into the token's cached lists. They die when those lists are dropped,
        // unless the caller takes a share of them first, as the shared-records test does.
        PKCS11_SLOT *slot = module.slot("DIZ");
        EXPECT_EQ(0, PKCS11_login(slot, 1, "1234"));
        *signCert = cert(slot->token, "sign cert");
        // Without a certificate there is nothing to look up, and reading x509 through the null
        // pointer would crash. The final 1 asks for the private key, which is why the login has to
        // come first.
        return *signCert != nullptr ? PKCS11_find_by_X509Cert(slot->token, (*signCert)->x509, 1) : nullptr;
    }

    // Returns a pointer into the cached list, not a copy. Calls for several labels in a row give
    // pointers that are valid together, because an unchanged cache hands back the same array. If
    // two certificates share a label, the first one wins.
    PKCS11_CERT *cert(PKCS11_TOKEN *token, const std::string &label)
    {
        PKCS11_CERT *certs = nullptr;
        unsigned int n = 0;
        EXPECT_EQ(0, PKCS11_enumerate_certs(token, &certs, &n));
        for (unsigned int i = 0; i < n; ++i)
            if (certs[i].label != nullptr && label == certs[i].label)
                return &certs[i];
        return nullptr;
    }

    TestPki pki;
    IssuedCert signer;
    IssuedCert crypter;
    Token diz;
};

TEST_F(P11ObjectsTest, DizCertificateListFollowsTheRememberedUsage)
{
    LoadedModule module(hsm.module());
    PKCS11_TOKEN *token = module.token("DIZ");

    EXPECT_THAT(listCerts(token), ElementsAre("sign cert")); // usage 0 asks for "SIGN"
    // Only a change between two remembered usages drops the cached list.
    const struct {
        int usage;
        const char *label;
    } steps[] = {{1, "sign cert"}, {2, "keyx cert"}, {1, "sign cert"}, {2, "keyx cert"}};
    // The step from 0 to 1 expects the same label either way, so it proves little about the cache.
    // The steps 1 to 2, 2 to 1 and 1 to 2 again must replace the list, which covers both
    // directions.
    for (const auto &step : steps) {
        setVCertTypeTmp(step.usage, token);
        EXPECT_THAT(listCerts(token), ElementsAre(step.label)) << "usage " << step.usage;
    }

    // Relies on the loop having ended with usage 2. If the last step were usage 1, the list would
    // hold "sign cert" and this lookup would give null.
    PKCS11_CERT *keyx = cert(token, "keyx cert");
    ASSERT_NE(nullptr, keyx);
    // The length is settled first because the comparison reads four bytes. The identifier is
    // compared as raw bytes, with no terminator counted.
    ASSERT_EQ(4U, keyx->id_len);
    EXPECT_EQ(0, std::memcmp("KEYX", keyx->id, 4));
    EXPECT_EQ("/CN=Crypter", subjectOf(keyx->x509));
}

TEST_F(P11ObjectsTest, CachedListStaysUntilTheUsageChanges)
{
    LoadedModule module(hsm.module());
    PKCS11_TOKEN *token = module.token("DIZ");
    PKCS11_CERT *first = nullptr;
    PKCS11_CERT *second = nullptr;
    unsigned int n = 0;
    ASSERT_EQ(0, PKCS11_enumerate_certs(token, &first, &n));
    // SetUp already left the usage at 0, so this sets the same value again and must not drop the
    // list.
    setVCertTypeTmp(0, token);
    ASSERT_EQ(0, PKCS11_enumerate_certs(token, &second, &n));
    // Compares addresses, not contents: a list read again would hold equal labels and still be a
    // different array.
    EXPECT_EQ(first, second);
}

TEST_F(P11ObjectsTest, OtherCardsListEveryCertificateEvenWhenNotDer)
{
    const Token other = hsm.initToken("Other");
    hsm.writeCertificate(other, signer.certPem, "01", "first");
    hsm.writeCertificate(other, crypter.certPem, "02", "second");
    // These seven bytes do not parse as a certificate. The record must still be listed with its
    // label and identifier, with a null x509, so code that walks such a list has to check x509
    // before using it.
    hsm.writeRawCertificate(other, {'n', 'o', 't', ' ', 'D', 'E', 'R'}, "03", "raw");
    LoadedModule module(hsm.module());
    PKCS11_TOKEN *token = module.token("Other");

    EXPECT_THAT(listCerts(token), UnorderedElementsAre("first", "second", "raw"));
    PKCS11_CERT *raw = cert(token, "raw");
    ASSERT_NE(nullptr, raw);
    EXPECT_EQ(nullptr, raw->x509);
    // Identifiers are given to the helper as hex text, so "03" is stored as the single byte 0x03.
    ASSERT_EQ(1U, raw->id_len);
    EXPECT_EQ(0x03, raw->id[0]);
    // One unreadable certificate must not stop the others from being parsed.
    EXPECT_NE(nullptr, cert(token, "first")->x509);
    // The failed parse leaves nothing behind on the error queue.
    EXPECT_TRUE(queueEmpty());
}

TEST_F(P11ObjectsTest, KeyListHasTheDizKeyTwiceAndNoEcKey)
{
    LoadedModule module(hsm.module());
    PKCS11_SLOT *slot = module.slot("DIZ");
    // Private keys show only after login; the login drops the empty list.
    EXPECT_TRUE(listKeys(slot->token).empty());
    ASSERT_EQ(0, PKCS11_login(slot, 1, "1234"));

    const std::vector<std::string> keys = listKeys(slot->token);
    // Three records stand for two private keys: "sign key" comes first on its own, then both keys
    // follow, "sign key" among them. The count is asserted because the checks below read keys[0]
    // and start a range at begin() + 1.
    ASSERT_EQ(3U, keys.size());
    EXPECT_EQ("private sign key", keys[0]);
    // The order of the remaining two is left open, so only the first place is fixed.
    EXPECT_THAT(std::vector<std::string>(keys.begin() + 1, keys.end()),
                UnorderedElementsAre("private sign key", "private keyx key"));

    PKCS11_KEY *list = nullptr;
    unsigned int n = 0;
    ASSERT_EQ(0, PKCS11_enumerate_keys(slot->token, &list, &n));
    EXPECT_EQ(EVP_PKEY_RSA, PKCS11_get_key_type(&list[0]));
}

TEST_F(P11ObjectsTest, HiCOSListsSearchByUsageIdentifier)
{
    // This token has a certificate, but under "01", which is not a usage identifier. It serves the
    // empty-result check at the end.
    const Token plain = hsm.initToken("Plain");
    hsm.writeCertificate(plain, signer.certPem, "01", "plain cert");
    LoadedModule module(hsm.module());
    PKCS11_SLOT *slot = module.slot("DIZ");
    ASSERT_EQ(0, PKCS11_login(slot, 1, "1234"));
    PKCS11_TOKEN *token = slot->token;

    const struct {
        int usage;
        const char *cert;
        // Usage 3 expects the same objects as usage 2.
        const char *key;
    } cases[] = {{1, "sign cert", "sign key"}, {2, "keyx cert", "keyx key"}, {3, "keyx cert", "keyx key"}};
    for (const auto &c : cases) {
        // Both lists are cached on the token, so without this the usage 2 round would be answered
        // with the "SIGN" objects left by usage 1.
        pkcs11_destroy_certs(token);
        pkcs11_destroy_keys(token);
        PKCS11_CERT *certs = nullptr;
        PKCS11_KEY *keys = nullptr;
        unsigned int ncerts = 0;
        unsigned int nkeys = 0;
        ASSERT_EQ(0, PKCS11_enumerate_certs_hicos(token, &certs, &ncerts, c.usage));
        ASSERT_EQ(0, PKCS11_enumerate_keys_hicos(token, &keys, &nkeys, c.usage));
        EXPECT_THAT(certLabels(certs, ncerts), ElementsAre(c.cert)) << "usage " << c.usage;
        // The public half is expected before the private one. For usage 1 that reads "public sign
        // key", then "private sign key".
        EXPECT_THAT(keyLabels(keys, nkeys),
                    ElementsAre(std::string("public ") + c.key, std::string("private ") + c.key));

        // The 0 asks for the public half. Both halves share a label, so the label check alone
        // could not tell which was found, and isPrivate is checked as well.
        PKCS11_KEY *publicKey = PKCS11_find_by_X509Cert_hicos(token, certs[0].x509, 0, c.usage);
        ASSERT_NE(nullptr, publicKey);
        EXPECT_STREQ(c.key, publicKey->label);
        EXPECT_EQ(0, publicKey->isPrivate);
    }

    // An empty HiCOS result stays cached; it is not retried with other templates.
    PKCS11_CERT *certs = nullptr;
    unsigned int ncerts = 0;
    ASSERT_EQ(0, PKCS11_enumerate_certs_hicos(module.token("Plain"), &certs, &ncerts, 1));
    // A result of 0 although the token holds a certificate: an empty answer is success, not an
    // error.
    EXPECT_EQ(0U, ncerts);
}

TEST_F(P11ObjectsTest, KeysAndCertificatesFindEachOther)
{
    // Identifiers other than "SIGN"/"KEYX": every certificate is listed.
    const Token plain = hsm.initToken("Plain");
    // "a1b2" is hex text for the two bytes 0xa1 0xb2. Each key shares its identifier with its
    // certificate, while the CA certificate under "e5" has no key and serves as the miss.
    hsm.importKey(plain, signer.keyPem, "a1b2", "sign key");
    hsm.writeCertificate(plain, signer.certPem, "a1b2", "sign cert");
    hsm.importKey(plain, crypter.keyPem, "c3d4", "keyx key");
    hsm.writeCertificate(plain, crypter.certPem, "c3d4", "keyx cert");
    hsm.writeCertificate(plain, pki.ca().certPem, "e5", "ca cert");
    LoadedModule module(hsm.module());
    PKCS11_SLOT *slot = module.slot("Plain");
    ASSERT_EQ(0, PKCS11_login(slot, 1, "1234"));
    PKCS11_TOKEN *token = slot->token;
    PKCS11_CERT *signCert = cert(token, "sign cert");
    PKCS11_CERT *keyxCert = cert(token, "keyx cert");
    PKCS11_CERT *caCert = cert(token, "ca cert");
    ASSERT_TRUE(signCert && keyxCert && caCert);

    PKCS11_KEY *signKey = PKCS11_find_by_X509Cert(token, signCert->x509, 1);
    ASSERT_NE(nullptr, signKey);
    EXPECT_STREQ("sign key", signKey->label);
    EXPECT_EQ(nullptr, PKCS11_find_by_X509Cert(token, signCert->x509, 0)); // no public keys listed
    EXPECT_EQ(nullptr, PKCS11_find_by_X509Cert(token, caCert->x509, 1));
    // A null certificate is answered with null, like a miss.
    EXPECT_EQ(nullptr, PKCS11_find_by_X509Cert(token, nullptr, 1));

    EXPECT_STREQ("keyx key", PKCS11_find_key(keyxCert)->label);
    EXPECT_STREQ("keyx key", PKCS11_find_Privatekey(keyxCert)->label);
    EXPECT_EQ(nullptr, PKCS11_find_key(caCert));
    // The opposite direction: from the key record back to its certificate.
    EXPECT_STREQ("sign cert", PKCS11_find_certificate(signKey)->label);

    EXPECT_STREQ("keyx key", PKCS11_find_key_by_label(token, "keyx key", 1)->label);
    EXPECT_EQ(nullptr, PKCS11_find_key_by_label(token, "keyx key", 0));
    EXPECT_EQ(nullptr, PKCS11_find_key_by_label(token, "ec key", 1));
    // The search compares as many bytes as it is given, so 0xa1 alone finds the key stored as a1
    // b2. Three bytes are longer than the stored identifier and find nothing, although the first
    // two agree.
    const unsigned char prefix[] = {0xa1};
    const unsigned char tooLong[] = {0xa1, 0xb2, 0x00};
    EXPECT_STREQ("sign key", PKCS11_find_key_by_id(token, prefix, sizeof prefix, 1)->label);
    EXPECT_EQ(nullptr, PKCS11_find_key_by_id(token, tooLong, sizeof tooLong, 1));
    // A lookup that finds nothing is an ordinary answer and queues no error.
    EXPECT_TRUE(queueEmpty());
}

TEST_F(P11ObjectsTest, KeyNumbers)
{
    LoadedModule module(hsm.module());
    PKCS11_CERT *signCert = nullptr;
    PKCS11_KEY *key = signKeyAfterLogin(module, &signCert);
    ASSERT_NE(nullptr, key);

    // The size is in bytes: 256 * 8 = 2048 bits.
    EXPECT_EQ(256, PKCS11_get_key_size(key));
    // Both start null and are allocated by the getters, so the caller has to free them.
    BIGNUM *n = nullptr;
    BIGNUM *e = nullptr;
    EXPECT_EQ(-1, PKCS11_get_key_modulus(key, &n)); // -1 means "read"
    EXPECT_EQ(-1, PKCS11_get_key_exponent(key, &e));
    EXPECT_TRUE(BN_is_word(e, 65537));
    std::vector<unsigned char> modulus(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, modulus.data());
    EXPECT_EQ(certModulus(signCert->x509), modulus);
    BN_free(n);
    BN_free(e);

    unsigned char *value = nullptr;
    size_t len = 0;
    // With card type 3 the value handed out is the modulus. Here 1 means success, unlike the -1 of
    // the two getters above.
    v_CardType = 3;
    EXPECT_EQ(1, PKCS11_get_key_value(key, &value, &len));
    EXPECT_EQ(modulus, std::vector<unsigned char>(value, value + len));
    std::free(value);
    // Card type 2 asks for CKA_VALUE, which an RSA key does not give out.
    v_CardType = 2;
    EXPECT_EQ(0, PKCS11_get_key_value(key, &value, &len));
    // The failed call still hands over a buffer, which the caller must free just as after success.
    EXPECT_NE(nullptr, value);
    std::free(value);
    // Bits 12 to 23 of the code name the function that failed. For 0x80028082, shifting gives
    // 0x80028 and masking leaves 0x028, the field that belongs to PKCS11_get_attribute.
    EXPECT_EQ(0x28UL, (takeError().code >> 12) & 0xfff);
}

TEST_F(P11ObjectsTest, DataObjectByLabel)
{
    hsm.writeData(diz, "BasicData", "A123456789");
    hsm.writeData(diz, "Long254", std::string(254, 'a'));
    hsm.writeData(diz, "Long255", std::string(255, 'b'));
    LoadedModule module(hsm.module());
    PKCS11_TOKEN *token = module.token("DIZ");

    // The size is chosen for the edge: 254 characters and the terminator fill 255 bytes exactly,
    // while 255 characters would need 256.
    char buf[255];
    EXPECT_EQ(0, PKCS11_find_Data_by_label(token, "BasicData", buf));
    EXPECT_STREQ("A123456789", buf);
    EXPECT_EQ(0, PKCS11_find_Data_by_label(token, "Long254", buf));
    EXPECT_EQ(std::string(254, 'a'), std::string(buf));

    // A value that would fill the buffer without its terminator is not read,
    // and the search fails rather than answer an empty text.
    EXPECT_EQ(-1, PKCS11_find_Data_by_label(token, "Long255", buf));
    EXPECT_STREQ("", buf);
    // The low 12 bits are 0x150, CKR_BUFFER_TOO_SMALL in PKCS#11.
    EXPECT_EQ(0x80028150UL, takeError().code);

    // Fills the buffer so that any write would show. An unknown label also returns -1, but leaves
    // the buffer alone and queues nothing, which sets it apart from the value that was too long.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(-1, PKCS11_find_Data_by_label(token, "Nobody", buf));
    EXPECT_EQ(std::string(sizeof buf, 'x'), std::string(buf, sizeof buf));
    EXPECT_TRUE(queueEmpty());
}

TEST_F(P11ObjectsTest, SharedRecordsOutliveDroppedListsAndLetGoOfAReleasedToken)
{
    LoadedModule module(hsm.module());
    PKCS11_SLOT *slot = module.slot("DIZ");
    PKCS11_CERT *signCert = nullptr;
    std::shared_ptr<PKCS11_KEY> heldKey = pkcs11_share_key(signKeyAfterLogin(module, &signCert));
    // Must follow the line above, since signCert is filled in by signKeyAfterLogin.
    std::shared_ptr<PKCS11_CERT> heldCert = pkcs11_share_cert(signCert);
    ASSERT_TRUE(heldCert && heldKey);

    // Forgetting the cached lists leaves the shared records fully usable.
    pkcs11_destroy_keys(slot->token);
    pkcs11_destroy_certs(slot->token);
    EXPECT_EQ(nullptr, slot->token->priv->keys);
    EXPECT_STREQ("sign key", heldKey->label);
    // The login still stands, so the token can answer for the private key through the record's
    // handle.
    EXPECT_EQ(256, PKCS11_get_key_size(heldKey.get()));
    EXPECT_STREQ("sign cert", PKCS11_find_certificate(heldKey.get())->label);
    EXPECT_EQ("/CN=Signer", subjectOf(heldCert->x509));
    // Sharing a record that is already shared must lead back to the same record. A second,
    // separate owner would free it twice.
    EXPECT_EQ(heldKey, pkcs11_share_key(heldKey.get()));
    EXPECT_EQ(heldCert, pkcs11_share_cert(heldCert.get()));

    // A second login drops the key list too. The record stays valid; SoftHSM
    // forgets private-object handles at logout, and says so when asked.
    ASSERT_EQ(0, PKCS11_login(slot, 1, "1234"));
    EXPECT_STREQ("sign key", heldKey->label);
    // A size of 0 stands for failure.
    EXPECT_EQ(0, PKCS11_get_key_size(heldKey.get()));
    EXPECT_EQ("error:80028082:PKCS11 library:PKCS11_get_attribute:Object handle invalid", takeError().text);

    // Once the token is gone the records are cut off from it.
    module.relist();
    EXPECT_EQ(nullptr, heldKey->priv->parent);
    // Again 0, but with nothing queued this time: the cut-off record has no token to ask, as the
    // empty queue at the end confirms.
    EXPECT_EQ(0, PKCS11_get_key_size(heldKey.get()));
    EXPECT_EQ(nullptr, PKCS11_find_certificate(heldKey.get()));
    EXPECT_EQ(nullptr, pkcs11_share_key(heldKey.get()));
    // The parsed certificate belongs to the record in memory and needs no token.
    EXPECT_EQ("/CN=Signer", subjectOf(heldCert->x509));
    EXPECT_TRUE(queueEmpty());
}

} // namespace
} // namespace orvane::test
