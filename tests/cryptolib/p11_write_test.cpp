// Objects written to the token: key pairs generated on it with the card
// modules' attribute sets, certificates stored and deleted, software keys
// stored and listed; what the module is handed is read from the forwarding
// module's log, what it keeps is read back from the token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "p11/p11_internal.h"
#include "p11/p11_share.h"
#include "p11_key_test_util.h"
#include "p11_test_util.h"
#include "support/shim_control.h"
#include "support/softhsm.h"
#include "support/test_pki.h"
#include "orvane/OpenSslPtr.h"

namespace orvane::test {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

using Entry = std::pair<CK_ATTRIBUTE_TYPE, Bytes>;

// Checks what the PKCS#11 layer writes to a token and what it deletes there. In tests that inspect
// templates, ShimControl stands between the layer and SoftHSM: it logs the attribute templates and
// can answer a chosen call with a set return value instead of forwarding it. The small helpers
// turn logged templates and expected attributes into the same type and value pairs, so gmock can
// compare them in order. Stored objects are read back through the token's cached certificate and
// key lists, which the tests drop with pkcs11_destroy_certs or pkcs11_destroy_keys when a new
// listing is wanted. v_CardType is global state that selects the attribute set for key generation,
// so it is set before the call that depends on it.
std::vector<Entry> entries(const std::vector<Attribute> &attributes)
{
    std::vector<Entry> out;
    for (const Attribute &attribute : attributes)
        out.emplace_back(attribute.type, attribute.value);
    return out;
}

// Keeps the order but drops the values, for templates whose values cannot be known beforehand,
// such as those of a freshly generated key.
std::vector<CK_ATTRIBUTE_TYPE> typesOf(const std::vector<Attribute> &attributes)
{
    std::vector<CK_ATTRIBUTE_TYPE> types;
    for (const Attribute &attribute : attributes)
        types.push_back(attribute.type);
    return types;
}

// Takes the value bytes from ulongAttribute, so the width and byte order of a CK_ULONG are not
// spelled out in the tests.
Entry ul(CK_ATTRIBUTE_TYPE type, CK_ULONG value)
{
    const Attribute attribute = ulongAttribute(type, value);
    return {type, attribute.value};
}

// A PKCS#11 boolean is a single byte, so the value is exactly one byte long.
Entry yes(CK_ATTRIBUTE_TYPE type)
{
    return {type, {CK_TRUE}};
}

Entry no(CK_ATTRIBUTE_TYPE type)
{
    return {type, {CK_FALSE}};
}

Entry text(CK_ATTRIBUTE_TYPE type, const std::string &value)
{
    return {type, bytesOf(value)};
}

using EvpPkeyPtr = orvane::OsslPtr<EVP_PKEY, EVP_PKEY_free>;

// With a null output pointer i2d_X509 allocates the buffer itself; it is copied and then released
// with OPENSSL_free, the counterpart of that allocation.
Bytes der(X509 *x509)
{
    unsigned char *out = nullptr;
    const int len = i2d_X509(x509, &out);
    Bytes bytes(out, out + len);
    OPENSSL_free(out);
    return bytes;
}

// Gives the complete DER encoding of the name, the form in which CKA_SUBJECT and CKA_ISSUER are
// compared below. The buffer is handled as in der().
Bytes nameDer(const X509_NAME *name)
{
    unsigned char *out = nullptr;
    const int len = i2d_X509_NAME(name, &out);
    Bytes bytes(out, out + len);
    OPENSSL_free(out);
    return bytes;
}

// One attribute of an object, read back from the token.
Bytes readAttribute(PKCS11_TOKEN *token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
{
    // len goes in as the capacity and comes back as the real length, to which the buffer is then
    // cut. Values up to 4096 bytes fit.
    Bytes value(4096);
    size_t len = value.size();
    // A failed read gives an empty value, which cannot equal the non-empty values the tests
    // expect.
    if (pkcs11_getattr_var(token, object, type, value.data(), &len) != 0)
        return {};
    value.resize(len);
    return value;
}

// Describes the keys in listing order, for example "private soft". It reads the token's cached key
// list, so a deleted key still appears until that list is dropped.
std::vector<std::string> keyNames(PKCS11_TOKEN *token)
{
    PKCS11_KEY *keys = nullptr;
    unsigned int n = 0;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // stand in a function that returns one.
    EXPECT_EQ(0, PKCS11_enumerate_keys(token, &keys, &n));
    std::vector<std::string> names;
    for (unsigned int i = 0; i < n; ++i)
        names.push_back(std::string(keys[i].isPrivate ? "private " : "public ") + keys[i].label);
    return names;
}

// Gives a test a certificate authority, a directory for the files passed to the openssl command,
// and a signer certificate with its key. Tokens are left to the test itself, since some need one
// and others two.
class P11WriteTest : public SoftHsmTest {
protected:
    void SetUp() override
    {
        // Key generation reads this global, so a test that sets 1 or 6 must not pass its choice on
        // to the next one.
        v_CardType = 0;
        ERR_clear_error();
        signer = pki.issue("signer", certSpec("/CN=Signer", "digitalSignature"));
    }
    void TearDown() override
    {
        v_CardType = 0;
        ERR_clear_error();
    }

    // Logs in to the token and gives it.
    static PKCS11_TOKEN *loggedIn(LoadedModule &module, const std::string &label)
    {
        // The token pointer belongs to the module's slot listing and must not be used after
        // relist() or once the module is gone.
        PKCS11_SLOT *slot = module.slot(label);
        EXPECT_EQ(0, PKCS11_login(slot, 1, "1234"));
        return slot->token;
    }

    // Gives pointers into the token's cached array, not copies. They stay usable until
    // pkcs11_destroy_certs or a release of the slots, and a second call without either gives the
    // same pointers again.
    static std::vector<PKCS11_CERT *> listedCerts(PKCS11_TOKEN *token)
    {
        PKCS11_CERT *certs = nullptr;
        unsigned int n = 0;
        EXPECT_EQ(0, PKCS11_enumerate_certs(token, &certs, &n));
        std::vector<PKCS11_CERT *> out;
        for (unsigned int i = 0; i < n; ++i)
            out.push_back(&certs[i]);
        return out;
    }

    TestPki pki;
    TempDir files{"orvane-write"};
    IssuedCert signer;
};

TEST_F(P11WriteTest, KeyPairTemplatesFollowTheCardType)
{
    hsm.initToken("Card");
    // The forwarding module gets the path of the real SoftHSM, while LoadedModule below loads the
    // forwarding one, so calls pass through it to a working token.
    ShimControl shim(SoftHsm::kModulePath);
    LoadedModule module(ShimControl::module());
    PKCS11_TOKEN *token = loggedIn(module, "Card");
    shim.logCalls();

    const Entry label = text(CKA_LABEL, "C0FFEE01");
    // Signing on a HiCOS card: one capability per half, no identifier; the
    // exponent is the big-endian 01 00 01 on every card type.
    v_CardType = 1;
    // The last argument is the key usage: 1 for signing here, 2 for key encipherment in the second
    // call.
    EXPECT_EQ(0, PKCS11_generateRSAKey(token, 1024, "C0FFEE01", 1));
    // Key encipherment on the token vendor's module: both capabilities, a
    // 3-byte exponent, the label as identifier, not extractable.
    v_CardType = 6;
    EXPECT_EQ(0, PKCS11_generateRSAKey(token, 1024, "C0FFEE02", 2));

    // One C_GenerateKeyPair call logs its two templates under separate names. Index 0 is the call
    // made with card type 1, index 1 the one made with card type 6.
    const std::vector<std::string> publics = shim.calls("C_GenerateKeyPair.public");
    const std::vector<std::string> privates = shim.calls("C_GenerateKeyPair.private");
    ASSERT_EQ(2U, publics.size());
    ASSERT_EQ(2U, privates.size());
    // ElementsAre also fixes the order of the attributes, so moving an entry in a template fails
    // the test even when the set is unchanged. The exponent bytes 01 00 01 stand for 65537.
    EXPECT_THAT(entries(ShimControl::loggedTemplate(publics[0])),
                ElementsAre(label, ul(CKA_CLASS, CKO_PUBLIC_KEY), ul(CKA_KEY_TYPE, CKK_RSA), yes(CKA_TOKEN),
                            yes(CKA_VERIFY), ul(CKA_MODULUS_BITS, 1024), Entry(CKA_PUBLIC_EXPONENT, {1, 0, 1})));
    EXPECT_THAT(entries(ShimControl::loggedTemplate(privates[0])),
                ElementsAre(label, ul(CKA_CLASS, CKO_PRIVATE_KEY), ul(CKA_KEY_TYPE, CKK_RSA), yes(CKA_TOKEN),
                            yes(CKA_PRIVATE), yes(CKA_SIGN)));

    const Entry label2 = text(CKA_LABEL, "C0FFEE02");
    // The identifier is the text of the label, eight ASCII bytes for "C0FFEE02", and not the four
    // bytes those hex digits would spell.
    EXPECT_THAT(entries(ShimControl::loggedTemplate(publics[1])),
                ElementsAre(label2, ul(CKA_CLASS, CKO_PUBLIC_KEY), ul(CKA_KEY_TYPE, CKK_RSA), yes(CKA_TOKEN),
                            yes(CKA_ENCRYPT), yes(CKA_VERIFY), ul(CKA_MODULUS_BITS, 1024),
                            Entry(CKA_PUBLIC_EXPONENT, {1, 0, 1}), text(CKA_ID, "C0FFEE02")));
    // Against card type 1 the private half gains CKA_DECRYPT, CKA_EXTRACTABLE set to false and
    // CKA_ID. It has both capabilities, just as the public half has.
    EXPECT_THAT(
        entries(ShimControl::loggedTemplate(privates[1])),
        ElementsAre(label2, ul(CKA_CLASS, CKO_PRIVATE_KEY), ul(CKA_KEY_TYPE, CKK_RSA), yes(CKA_TOKEN), yes(CKA_PRIVATE),
                    yes(CKA_DECRYPT), yes(CKA_SIGN), no(CKA_EXTRACTABLE), text(CKA_ID, "C0FFEE02")));
    EXPECT_TRUE(queueEmpty());
}

TEST_F(P11WriteTest, GeneratedKeyPairSignsOnTheTokenVendorsModule)
{
    hsm.initToken("GoTrust");
    // The test calls the layer directly, so nothing else would set the card type before the key is
    // generated.
    v_CardType = 6; // what the engine takes from the module's file name
    LoadedModule module(hsm.vendorModule(kGTTknModule));
    PKCS11_TOKEN *token = loggedIn(module, "GoTrust");
    const std::string label = "0A1B2C3D4E5F60718293A4B5C6D7E8F90011";

    ASSERT_EQ(0, PKCS11_generateRSAKey(token, 2048, label.c_str(), 1));
    // Both cached lists are dropped so that the search below reads the token anew and can find the
    // new pair.
    pkcs11_destroy_keys(token);
    pkcs11_destroy_certs(token);
    // The last argument asks for the private half; 0 would ask for the public one.
    PKCS11_KEY *key = PKCS11_find_key_by_label(token, label.c_str(), 1);
    ASSERT_NE(nullptr, key);

    const CK_OBJECT_HANDLE object = key->priv->object;
    // The 36 characters of the label come back unchanged as the identifier.
    EXPECT_EQ(bytesOf(label), readAttribute(token, object, CKA_ID));
    EXPECT_EQ(Bytes{CK_TRUE}, readAttribute(token, object, CKA_SIGN));
    // The key was requested with usage 1, signing, yet it can also decrypt: card type 6 gets both
    // capabilities for either usage tested.
    EXPECT_EQ(Bytes{CK_TRUE}, readAttribute(token, object, CKA_DECRYPT));
    EXPECT_EQ(Bytes{CK_FALSE}, readAttribute(token, object, CKA_EXTRACTABLE));
    // The template for the private half of card type 6 carries no public exponent, so the value on
    // this object was filled in by the module.
    EXPECT_EQ((Bytes{1, 0, 1}), readAttribute(token, object, CKA_PUBLIC_EXPONENT));
    // The size is in bytes: 2048 / 8 = 256, which is also the signature length checked below.
    EXPECT_EQ(256, PKCS11_get_key_size(key));

    // The new key signs, and openssl accepts the signature under its public key.
    EVP_PKEY *pkey = PKCS11_get_private_key(key);
    ASSERT_NE(nullptr, pkey);
    const Bytes message = bytesOf("certificate request");
    const Bytes signature = digestSign(pkey, message);
    ASSERT_EQ(256U, signature.size());
    unsigned char *publicDer = nullptr;
    // Only the public part is encoded, although pkey stands for the private key on the token. The
    // buffer is allocated by OpenSSL and freed once it has been written to the file.
    const int publicLen = i2d_PUBKEY(pkey, &publicDer);
    ASSERT_GT(publicLen, 0);
    const std::string publicFile = writeFile(files, "generated.pub.der", Bytes(publicDer, publicDer + publicLen));
    OPENSSL_free(publicDer);
    const std::string publicPem = files.file("generated.pub.pem");
    // The verification helper is given a PEM file, so the DER key is converted first.
    runChecked({"openssl", "pkey", "-pubin", "-inform", "DER", "-in", publicFile, "-out", publicPem});
    EXPECT_TRUE(opensslVerifiesSha256(files, publicPem, message, signature));
    EXPECT_TRUE(queueEmpty());
}

TEST_F(P11WriteTest, CertificatesAreStoredWithTheEntriesGiven)
{
    hsm.writeCertificate(hsm.initToken("Card"), pki.ca().certDer, "ca", "ca cert");
    ShimControl shim(SoftHsm::kModulePath);
    LoadedModule module(ShimControl::module());
    PKCS11_TOKEN *token = loggedIn(module, "Card");
    // Besides checking the CA certificate, this fills the cached list before anything is stored,
    // which the check for an unchanged list further down depends on.
    ASSERT_EQ(1U, listedCerts(token).size());
    X509Ptr x509 = readCertificate(signer.certPem);
    const Bytes value = der(x509.get());
    const Bytes subject = nameDer(X509_get_subject_name(x509.get()));
    const Bytes issuer = nameDer(X509_get_issuer_name(x509.get()));
    const auto len = static_cast<unsigned int>(value.size());
    const Bytes id = bytesOf("import01");

    // Without a subject (the second call) SoftHSM refuses: the forwarding
    // module answers in its place.
    shim.logCalls();
    // Setting CKR_OK makes the forwarding module report success without passing the call on, so
    // the next two certificates never reach the token.
    shim.fail("C_CreateObject", CKR_OK);
    EXPECT_EQ(0, PKCS11_store_certificate(token, value.data(), len, nullptr, nullptr, 0));
    // The subject pointer is valid but its length is 0, and the length decides: the entry is left
    // out. As an issuer is given, the subject is not taken from the value either.
    EXPECT_EQ(0, PKCS11_store_certificate2(token, value.data(), len, "no subject", id.data(), id.size(), subject.data(),
                                           0, issuer.data(), static_cast<unsigned int>(issuer.size())));
    // Removes the set answer so that the third certificate really is stored. Logging is switched
    // on again afterwards, and the calls logged before remain, as the count of three below shows.
    shim.clear();
    shim.logCalls();
    EXPECT_EQ(0, PKCS11_store_certificate2(token, value.data(), len, "named", id.data(), id.size(), subject.data(),
                                           static_cast<unsigned int>(subject.size()), issuer.data(),
                                           static_cast<unsigned int>(issuer.size())));

    const std::vector<std::string> created = shim.calls("C_CreateObject");
    ASSERT_EQ(3U, created.size());
    // The fixed entries surround the optional ones, which stand between them in the order label,
    // identifier, subject, issuer.
    const Entry head[] = {ul(CKA_CLASS, CKO_CERTIFICATE), yes(CKA_TOKEN)};
    const Entry tail[] = {ul(CKA_CERTIFICATE_TYPE, CKC_X_509), Entry(CKA_VALUE, value)};
    // Without names given, the subject is the value's.
    EXPECT_THAT(entries(ShimControl::loggedTemplate(created[0])),
                ElementsAre(head[0], head[1], Entry(CKA_SUBJECT, subject), tail[0], tail[1]));
    // The subject is missing although the value is a full certificate: it is derived only when no
    // names are given at all.
    EXPECT_THAT(entries(ShimControl::loggedTemplate(created[1])),
                ElementsAre(head[0], head[1], text(CKA_LABEL, "no subject"), Entry(CKA_ID, id),
                            Entry(CKA_ISSUER, issuer), tail[0], tail[1]));
    EXPECT_THAT(entries(ShimControl::loggedTemplate(created[2])),
                ElementsAre(head[0], head[1], text(CKA_LABEL, "named"), Entry(CKA_ID, id), Entry(CKA_SUBJECT, subject),
                            Entry(CKA_ISSUER, issuer), tail[0], tail[1]));

    // Nothing was added to the cached list; a new listing shows the stored one.
    EXPECT_EQ(1U, listedCerts(token).size());
    // The list has to be dropped by the caller after a store; until then the count stays at 1.
    pkcs11_destroy_certs(token);
    std::vector<PKCS11_CERT *> certs = listedCerts(token);
    // The CA certificate and "named"; the two calls answered by the forwarding module left nothing
    // on the token.
    ASSERT_EQ(2U, certs.size());
    // The test does not rely on the listing order and moves "named" to the front if needed.
    if (std::string(certs[0]->label) != "named")
        std::swap(certs[0], certs[1]);
    PKCS11_CERT *named = certs[0];
    EXPECT_STREQ("named", named->label);
    ASSERT_NE(nullptr, named->x509);
    EXPECT_EQ(0, X509_cmp(x509.get(), named->x509));
    EXPECT_EQ(id, Bytes(named->id, named->id + named->id_len));
    EXPECT_EQ(subject, readAttribute(token, named->priv->object, CKA_SUBJECT));
    EXPECT_EQ(issuer, readAttribute(token, named->priv->object, CKA_ISSUER));
    EXPECT_TRUE(queueEmpty());
}

TEST_F(P11WriteTest, CertificateWithoutNamesTakesTheSubjectOfItsValue)
{
    hsm.initToken("Card");
    ShimControl shim(SoftHsm::kModulePath);
    LoadedModule module(ShimControl::module());
    PKCS11_TOKEN *token = loggedIn(module, "Card");
    X509Ptr x509 = readCertificate(signer.certPem);
    Bytes value = der(x509.get());
    // Remembered before the extra bytes are added, so that the certificate alone can be cut out
    // again later.
    const std::size_t derLength = value.size();
    // Bytes after the certificate are kept as they are.
    value.insert(value.end(), {1, 2, 3, 4, 5, 6, 7, 8});

    ASSERT_EQ(0, PKCS11_store_certificate(token, value.data(), static_cast<unsigned int>(value.size()), "appended",
                                          nullptr, 0));
    const std::vector<PKCS11_CERT *> certs = listedCerts(token);
    ASSERT_EQ(1U, certs.size());
    // The subject is found although eight more bytes follow the certificate: parsing stops at the
    // end of the DER structure.
    EXPECT_EQ(nameDer(X509_get_subject_name(x509.get())), readAttribute(token, certs[0]->priv->object, CKA_SUBJECT));
    // The stored value still has the extra bytes, so its length is derLength + 8.
    EXPECT_EQ(value, readAttribute(token, certs[0]->priv->object, CKA_VALUE));
    ASSERT_NE(nullptr, certs[0]->x509);
    EXPECT_EQ(0, X509_cmp(x509.get(), certs[0]->x509));

    // A value that is no certificate gets no subject (SoftHSM would refuse
    // it: the forwarding module answers in its place).
    const Bytes notDer(value.begin() + 1, value.begin() + static_cast<long>(derLength));
    // notDer starts at the second byte and so lacks the tag of the outer SEQUENCE. It holds
    // derLength - 1 bytes and cannot be parsed as a certificate.
    shim.logCalls();
    shim.fail("C_CreateObject", CKR_OK);
    EXPECT_EQ(0, PKCS11_store_certificate(token, notDer.data(), static_cast<unsigned int>(notDer.size()), "junk",
                                          nullptr, 0));
    const std::vector<std::string> created = shim.calls("C_CreateObject");
    ASSERT_EQ(1U, created.size());
    // CKA_SUBJECT is missing because none could be derived, and CKA_ID because no identifier was
    // passed. The store itself still goes ahead and returns 0.
    EXPECT_THAT(
        typesOf(ShimControl::loggedTemplate(created[0])),
        ElementsAreArray<CK_ATTRIBUTE_TYPE>({CKA_CLASS, CKA_TOKEN, CKA_LABEL, CKA_CERTIFICATE_TYPE, CKA_VALUE}));
    EXPECT_TRUE(queueEmpty());
}

TEST_F(P11WriteTest, StoreAndGenerateHandBackTheModulesResult)
{
    hsm.initToken("Card");
    hsm.initToken("Fresh");
    ShimControl shim(SoftHsm::kModulePath);
    LoadedModule module(ShimControl::module());
    const Bytes value = readFile(signer.certDer);
    const auto len = static_cast<unsigned int>(value.size());

    // No session can be opened: -1, and nothing queued.
    shim.fail("C_OpenSession", CKR_TOKEN_NOT_PRESENT);
    // Fresh was never logged in to, so each of the three calls must first open a session and fails
    // there, before any object is created.
    PKCS11_TOKEN *fresh = module.token("Fresh");
    EXPECT_EQ(-1, PKCS11_store_certificate(fresh, value.data(), len, "x", nullptr, 0));
    EXPECT_EQ(-1, PKCS11_store_certificate2(fresh, value.data(), len, "x", nullptr, 0, nullptr, 0, nullptr, 0));
    EXPECT_EQ(-1, PKCS11_generateRSAKey(fresh, 1024, "x", 1));
    EXPECT_TRUE(queueEmpty());

    // The set answer has to go before the login below, which needs a session as well.
    shim.clear();
    PKCS11_TOKEN *token = loggedIn(module, "Card");
    // The vendors' own codes come back whole, for the engine to compare.
    for (CK_RV rv : {CK_RV(0x80006608), CK_RV(0x80006620), CK_RV(CKR_TEMPLATE_INCONSISTENT)}) {
        // Drops the answers of the previous round before setting the next code.
        shim.clear();
        shim.fail("C_CreateObject", rv);
        shim.fail("C_GenerateKeyPair", rv);
        // The code is narrowed to 32 bits and then read as signed: 0x80006608 becomes -2147457528.
        // Callers must therefore not treat only positive results as module codes; -1 remains the
        // layer's own failure.
        const int expected = static_cast<int>(static_cast<std::uint32_t>(rv));
        EXPECT_EQ(expected, PKCS11_store_certificate(token, value.data(), len, "x", nullptr, 0));
        EXPECT_EQ(expected,
                  PKCS11_store_certificate2(token, value.data(), len, "x", nullptr, 0, nullptr, 0, nullptr, 0));
        EXPECT_EQ(expected, PKCS11_generateRSAKey(token, 1024, "x", 2));
    }
    // The module's refusals are reported through the return value alone and leave the queue empty.
    EXPECT_TRUE(queueEmpty());
}

TEST_F(P11WriteTest, DeletionsLeaveTheCachedListsForTheCallerToDrop)
{
    const Token card = hsm.initToken("HiCOS");
    hsm.importKey(card, signer.keyPem, "a1", "key");
    hsm.writeCertificate(card, signer.certDer, "a1", "cert");
    // The second token holds the same certificate, so a deletion that went to the wrong token
    // would show in its listing.
    hsm.writeCertificate(hsm.initToken("Other"), signer.certDer, "a1", "other cert");
    v_CardType = 1;
    LoadedModule module(hsm.vendorModule(kHiCOSModule));
    PKCS11_TOKEN *token = loggedIn(module, "HiCOS");
    // at() throws on an empty list, which ends the test instead of reading past the end.
    PKCS11_CERT *cert = listedCerts(token).at(0);
    // Finds the key through the public key in the certificate; the last argument picks the private
    // half.
    PKCS11_KEY *key = PKCS11_find_by_X509Cert(token, cert->x509, 1);
    ASSERT_NE(nullptr, key);

    // Records of another token are refused, whatever their handle names here.
    PKCS11_CERT *foreign = listedCerts(module.token("Other")).at(0);
    // The record belongs to Other, so the call fails with reason 0x40A under function 0x036, which
    // is 54, before touching either token.
    EXPECT_EQ(-1, pkcs11_Del_cert(token, foreign));
    EXPECT_EQ("error:8003640A:PKCS11 library:func(54):no token available", takeError().text);

    EXPECT_EQ(0, pkcs11_Del_cert(token, cert));
    EXPECT_EQ(0, pkcs11_Del_key(token, key));
    // The object is gone from the token, but the cached list still holds the very same record, so
    // cert remains a valid pointer until the list is dropped.
    EXPECT_EQ(std::vector<PKCS11_CERT *>{cert}, listedCerts(token));
    EXPECT_THAT(keyNames(token), ElementsAre("private key"));

    // From here on cert and key must not be used: their records go with the lists.
    pkcs11_destroy_certs(token);
    pkcs11_destroy_keys(token);
    EXPECT_TRUE(listedCerts(token).empty());
    EXPECT_TRUE(keyNames(token).empty());
    // The public half of the imported pair was not asked for.
    EXPECT_THAT(hsm.listObjects(card), AllOf(HasSubstr("Public Key Object"), Not(HasSubstr("Private Key Object")),
                                             Not(HasSubstr("Certificate Object"))));
    EXPECT_EQ(1U, listedCerts(module.token("Other")).size());

    // Stored again as the engine's import does, it is listed again.
    X509Ptr x509 = readCertificate(signer.certPem);
    const Bytes value = der(x509.get());
    const Bytes subject = nameDer(X509_get_subject_name(x509.get()));
    const Bytes issuer = nameDer(X509_get_issuer_name(x509.get()));
    // The temporary from bytesOf lives until the end of the whole call, so its data stays valid; 3
    // is the length of "key".
    ASSERT_EQ(0, PKCS11_store_certificate2(token, value.data(), static_cast<unsigned int>(value.size()), "key",
                                           bytesOf("key").data(), 3, subject.data(),
                                           static_cast<unsigned int>(subject.size()), issuer.data(),
                                           static_cast<unsigned int>(issuer.size())));
    pkcs11_destroy_certs(token);
    ASSERT_EQ(1U, listedCerts(token).size());
    EXPECT_EQ(0, X509_cmp(x509.get(), listedCerts(token)[0]->x509));
    EXPECT_TRUE(queueEmpty());
}

TEST_F(P11WriteTest, DeletionFailuresAreQueued)
{
    const Token card = hsm.initToken("Card");
    hsm.writeCertificate(card, signer.certDer, "a1", "cert");
    ShimControl shim(SoftHsm::kModulePath);
    LoadedModule module(ShimControl::module());
    PKCS11_TOKEN *token = loggedIn(module, "Card");
    PKCS11_CERT *cert = listedCerts(token).at(0);
    // Shares ownership of the record, so that it outlives the slot listing that relist() releases
    // below.
    std::shared_ptr<PKCS11_CERT> held = pkcs11_share_cert(cert);

    shim.fail("C_DestroyObject", CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(-1, pkcs11_Del_cert(token, cert));
    // Reason 0x082 is the module's own CKR_OBJECT_HANDLE_INVALID, under the same function number
    // 54 as the refusal of a foreign record.
    EXPECT_EQ("error:80036082:PKCS11 library:func(54):Object handle invalid", takeError().text);

    // A record kept past its token deletes nothing on the token listed anew.
    shim.clear();
    // token and cert end with the old listing; only held may be used after this.
    module.relist();
    EXPECT_EQ(-1, pkcs11_Del_cert(module.token("Card"), held.get()));
    EXPECT_EQ("error:8003640A:PKCS11 library:func(54):no token available", takeError().text);
    // The certificate is still there, so the refusal came before any object was destroyed.
    EXPECT_EQ(1U, listedCerts(module.token("Card")).size());
    EXPECT_TRUE(queueEmpty());
}

TEST_F(P11WriteTest, SoftwareKeysAreStoredAndListed)
{
    const Token card = hsm.initToken("Card");
    ShimControl shim(SoftHsm::kModulePath);
    LoadedModule module(ShimControl::module());
    PKCS11_TOKEN *token = loggedIn(module, "Card");
    shim.logCalls();
    const unsigned char id[] = {0xc0, 0xff};

    // A key type other than RSA is refused before anything is created, so the log below holds only
    // the two objects of the next call.
    EXPECT_EQ(-1, PKCS11_generate_key(token, 116, 1024, "soft", id, sizeof id));
    EXPECT_EQ("error:80011404:PKCS11 library:PKCS11_generate_key:Not supported", takeError().text);
    ASSERT_EQ(0, PKCS11_generate_key(token, EVP_PKEY_RSA, 1024, "soft", id, sizeof id));

    const std::vector<std::string> created = shim.calls("C_CreateObject");
    // One software key gives two objects: the private half is created first, then the public half.
    ASSERT_EQ(2U, created.size());
    // Only the types are compared, since the key is random and its values cannot be predicted.
    EXPECT_THAT(
        typesOf(ShimControl::loggedTemplate(created[0])),
        ElementsAreArray<CK_ATTRIBUTE_TYPE>({CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_PRIVATE, CKA_SENSITIVE,
                                             CKA_DECRYPT, CKA_SIGN, CKA_UNWRAP, CKA_MODULUS, CKA_PUBLIC_EXPONENT,
                                             CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_LABEL, CKA_ID}));
    EXPECT_THAT(typesOf(ShimControl::loggedTemplate(created[1])),
                ElementsAreArray<CK_ATTRIBUTE_TYPE>({CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_ENCRYPT, CKA_VERIFY,
                                                     CKA_WRAP, CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_LABEL, CKA_ID}));

    // Both halves are listed, under the identifier the token gave back.
    EXPECT_THAT(keyNames(token), ElementsAre("private soft", "public soft"));
    // Both halves carry the same two-byte identifier, so only the last argument tells them apart.
    PKCS11_KEY *privateKey = PKCS11_find_key_by_id(token, id, sizeof id, 1);
    PKCS11_KEY *publicKey = PKCS11_find_key_by_id(token, id, sizeof id, 0);
    ASSERT_TRUE(privateKey != nullptr && publicKey != nullptr);
    const Bytes message = bytesOf("stored in software");
    const Bytes signature = digestSign(PKCS11_get_private_key(privateKey), message);
    // 1024 / 8 = 128 bytes.
    ASSERT_EQ(128U, signature.size());
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The signature made with the private object is checked with the public object's key, which
    // proves that the two stored halves belong together.
    ASSERT_EQ(1, EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, PKCS11_get_public_key(publicKey)));
    EXPECT_EQ(1, EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()));

    const std::string objects = hsm.listObjects(card);
    // The usage lines confirm on the token what the templates asked for: three uses for the
    // private half and the three matching ones for the public half.
    EXPECT_THAT(objects, HasSubstr("Usage:      decrypt, sign, unwrap"));
    EXPECT_THAT(objects, HasSubstr("Usage:      encrypt, verify, wrap"));
    EXPECT_TRUE(queueEmpty());

    // Only RSA keys are stored.
    // EVP_EC_gen casts its curve name to a mutable text; give it one.
    char curve[] = "prime256v1";
    EvpPkeyPtr ec(EVP_EC_gen(curve));
    // Both store functions turn the EC key away with the same reason, 0x404, each under its own
    // function number: 0x010 and 0x012.
    EXPECT_EQ(-1, PKCS11_store_private_key(token, ec.get(), "ec", nullptr, 0));
    EXPECT_EQ("error:80010404:PKCS11 library:PKCS11_store_private_key:Not supported", takeError().text);
    EXPECT_EQ(-1, PKCS11_store_public_key(token, ec.get(), "ec", nullptr, 0));
    EXPECT_EQ("error:80012404:PKCS11 library:PKCS11_store_public_key:Not supported", takeError().text);
    EXPECT_TRUE(queueEmpty());
}

TEST_F(P11WriteTest, StoringAKeyLeavesSharedRecordsAlone)
{
    const Token card = hsm.initToken("Card");
    hsm.importKey(card, signer.keyPem, "a1", "key");
    hsm.writeCertificate(card, signer.certDer, "a1", "cert");
    LoadedModule module(hsm.module());
    PKCS11_TOKEN *token = loggedIn(module, "Card");
    // The certificate and the key were imported as a pair, so the certificate leads to the private
    // key on the token.
    PKCS11_KEY *key = PKCS11_find_by_X509Cert(token, listedCerts(token).at(0)->x509, 1);
    std::shared_ptr<PKCS11_KEY> held = pkcs11_share_key(key);
    ASSERT_NE(nullptr, held);
    // The key object is taken from the shared record before the write, so that its use afterwards
    // shows whether the write disturbed it.
    EVP_PKEY *pkey = PKCS11_get_private_key(held.get());

    EvpPkeyPtr software(EVP_RSA_gen(1024));
    const unsigned char id[] = {0x42};
    ASSERT_EQ(0, PKCS11_store_private_key(token, software.get(), "stored", id, sizeof id));

    // The new key appears without a call to pkcs11_destroy_keys, unlike a stored certificate,
    // which stays hidden until its list is dropped. The order is left open.
    EXPECT_THAT(keyNames(token), UnorderedElementsAre("private key", "private stored"));
    // The kept key and its key object still work.
    const Bytes message = bytesOf("kept across the write");
    // The old key object signs after the write, and the signature is checked against the public
    // key from the signer's certificate.
    EXPECT_TRUE(opensslVerifiesSha256(files, publicKeyFile(files, signer.certPem), message, digestSign(pkey, message)));
    EXPECT_TRUE(queueEmpty());
}

} // namespace
} // namespace orvane::test
