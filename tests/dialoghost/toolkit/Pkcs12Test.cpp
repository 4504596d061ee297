/*
 * Exercises PKCS#12 unpacking and export and the PKCS#8 conversions against the openssl command
 * line, with keytool as a further reader. The fixture creates keys and certificates once in a
 * temporary directory that the tests share and also write their own files to. A typical test has
 * openssl produce a container, decodes it into a handle, unpacks it with a password and then
 * counts and fetches the contents by index; unpacking has to come before the getters. Containers
 * with mixed passwords or unreadable contents are assembled through the OpenSSL library instead.
 */
#include "ToolkitTestSupport.h"

#include "support/process.h"
#include "support/temp_dir.h"

#include "orvane/OpenSslPtr.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Handle = orvane::test::OwnedHandle;
using orvane::test::opensslSays;
using orvane::test::OwnedBlob;
using orvane::test::readFileOrThrow;
using orvane::test::writeFile;

using KeyPtr = orvane::OsslPtr<EVP_PKEY, EVP_PKEY_free>;
using CertPtr = orvane::OsslPtr<X509, X509_free>;
using P12Ptr = orvane::OsslPtr<PKCS12, PKCS12_free>;


// The result points into the string's own buffer, so it is good only while that string lives
// unchanged.
const unsigned char* bytes(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Records a failure but still returns, because ASSERT macros cannot be used in a function that
// returns a value. A test that depends on the handle sees the failure reported here first.
Handle decode(int kind, const std::string& der)
{
    CryptHandle* out = nullptr;
    const uint32_t result =
        QZXCrypt_DecodeObject(&out, kind, bytes(der), static_cast<uint32_t>(der.size()), 0, nullptr);
    EXPECT_EQ(result, QZX_OK) << "kind " << kind;
    return Handle(out);
}

// Like decode, this notes a failed call and carries on with whatever the blob then holds.
std::string derOf(CryptHandle* handle, int kind)
{
    OwnedBlob blob;
    EXPECT_EQ(QZXCrypt_EncodeObject(handle, kind, &blob, 0, nullptr), QZX_OK);
    return blob.str();
}

// A user key with its self-signed certificate and two CA certificates, made
// once with the openssl command line.
class ToolkitPkcs12 : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new orvane::test::TempDir("p12");
        // The user key is RSA and the other three are EC, so "other" can never fit the user
        // certificate; the export test relies on that.
        selfSigned("user", "rsa:2048");
        selfSigned("other", "ec");
        selfSigned("ca1", "ec");
        selfSigned("ca2", "ec");
        // PEM blocks may simply follow one another, which lets a single -certfile option bring in
        // both CA certificates.
        writeFile(file("cas.pem"), readFileOrThrow(file("ca1.crt")) + readFileOrThrow(file("ca2.crt")));
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    static std::string file(const std::string& name) { return dir_->file(name); }

    // The -nodes option leaves the key file unencrypted, so later commands and readKey open it
    // without a password. The certificate is valid for two days, which is enough because it is
    // made afresh for each run.
    static void selfSigned(const std::string& name, const std::string& type)
    {
        std::vector<std::string> args{"req", "-x509", "-newkey", type};
        // "rsa:2048" carries its size in the type, but "ec" needs its curve as a separate option.
        if (type == "ec")
            args.insert(args.end(), {"-pkeyopt", "ec_paramgen_curve:P-256"});
        args.insert(args.end(), {"-nodes", "-keyout", file(name + ".key"), "-out", file(name + ".crt"), "-subj",
                                 "/CN=" + name, "-days", "2"});
        opensslSays(args);
    }

    // openssl pkcs12 -export of the user key and certificate and the two CA
    // certificates, with further options.
    static std::string exported(const std::string& name, const std::vector<std::string>& options)
    {
        std::vector<std::string> args{"pkcs12",         "-export",   "-inkey",        file("user.key"), "-in",
                                      file("user.crt"), "-certfile", file("cas.pem"), "-out",           file(name)};
        // The callers' options come last and must include -passout, or openssl would ask for the
        // export password.
        args.insert(args.end(), options.begin(), options.end());
        opensslSays(args);
        return readFileOrThrow(file(name));
    }

    // The file is PEM, so openssl turns it into DER on its standard output before the toolkit
    // decodes it.
    static Handle certificate(const std::string& name)
    {
        return decode(QZX_KIND_CERTIFICATE, opensslSays({"x509", "-in", file(name + ".crt"), "-outform", "DER"}));
    }
    static Handle privateKey(const std::string& name)
    {
        return decode(QZX_KIND_PRIVATE_KEY, opensslSays({"pkey", "-in", file(name + ".key"), "-outform", "DER"}));
    }

    // Static because the suite-level setup has no test object to work on. It is valid only between
    // SetUpTestSuite and TearDownTestSuite, and so are file and the helpers built on it.
    static orvane::test::TempDir* dir_;
};

orvane::test::TempDir* ToolkitPkcs12::dir_ = nullptr;

// The fields start at -1, so a getter that succeeds without writing its count cannot pass for an
// empty list.
struct Counts {
    int keys = -1, ca = -1, user = -1;
};

// Meant for an unpacked container; before that the getters answer QZX_EMPTY_LIST and the
// expectations here fail.
Counts countsOf(CryptHandle* p12)
{
    Counts counts;
    EXPECT_EQ(QZXCrypt_P12GetPrivateKeyCount(p12, 0, &counts.keys), QZX_OK);
    EXPECT_EQ(QZXCrypt_P12GetCACertificateCount(p12, 0, &counts.ca), QZX_OK);
    EXPECT_EQ(QZXCrypt_P12GetUserCertificateCount(p12, 0, &counts.user), QZX_OK);
    return counts;
}

// Fetches the first key and the first user certificate and checks that they form a pair. A failed
// ASSERT leaves only this helper, and the calling test continues.
void expectKeyMatchesUserCertificate(CryptHandle* p12)
{
    CryptHandle* key = nullptr;
    CryptHandle* user = nullptr;
    ASSERT_EQ(QZXCrypt_P12GetPrivateKey(p12, 0, 0, &key), QZX_OK);
    ASSERT_EQ(QZXCrypt_P12GetUserCertificate(p12, 0, 0, &user), QZX_OK);
    Handle keyHandle(key), userHandle(user);
    EXPECT_EQ(key->kind, QZX_KIND_PRIVATE_KEY);
    EXPECT_EQ(user->kind, QZX_KIND_CERTIFICATE);
    // X509_check_private_key compares the public key in the certificate with that of the private
    // key and returns 1 when they agree.
    EXPECT_EQ(X509_check_private_key(static_cast<X509*>(user->object), static_cast<EVP_PKEY*>(key->object)), 1);
}

TEST_F(ToolkitPkcs12, UnpacksLegacyAndCurrentFilesIntoThreeLists)
{
    // One pass uses the older algorithms chosen by -legacy and the other uses the defaults of the
    // installed openssl; the resulting lists must be the same.
    for (const auto& form : std::vector<std::vector<std::string>>{{"-legacy"}, {}}) {
        SCOPED_TRACE(form.empty() ? "default" : "legacy");
        std::vector<std::string> options{"-passout", "pass:secret"};
        options.insert(options.end(), form.begin(), form.end());
        Handle p12 = decode(QZX_KIND_PKCS12, exported("form.p12", options));
        ASSERT_EQ(QZXCrypt_P12Unpack(p12.get(), "secret"), QZX_OK);
        const Counts counts = countsOf(p12.get());
        EXPECT_EQ(counts.keys, 1);
        EXPECT_EQ(counts.user, 1);
        EXPECT_EQ(counts.ca, 2);
        expectKeyMatchesUserCertificate(p12.get());
        for (int i = 0; i < 2; ++i) {
            CryptHandle* ca = nullptr;
            ASSERT_EQ(QZXCrypt_P12GetCACertificate(p12.get(), i, 0, &ca), QZX_OK);
            Handle caHandle(ca);
        }
        // A second unpack replaces the lists.
        ASSERT_EQ(QZXCrypt_P12Unpack(p12.get(), "secret"), QZX_OK);
        // Had the second unpack appended to the lists, this would be 4.
        EXPECT_EQ(countsOf(p12.get()).ca, 2);
    }
}

TEST_F(ToolkitPkcs12, MacFailuresAndEmptyPasswords)
{
    Handle good = decode(QZX_KIND_PKCS12, exported("good.p12", {"-passout", "pass:secret", "-legacy"}));
    EXPECT_EQ(QZXCrypt_P12Unpack(good.get(), "wrong"), QZX_PKCS12_MAC);
    EXPECT_EQ(QZXCrypt_P12Unpack(good.get(), nullptr), QZX_PKCS12_MAC);
    int count = 0;
    // After the failed attempts there is still nothing to count, so a rejected password leaves no
    // contents behind.
    EXPECT_EQ(QZXCrypt_P12GetPrivateKeyCount(good.get(), 0, &count), QZX_EMPTY_LIST);

    // The password is the right one here. A container without a MAC is refused with the same code
    // as a wrong password.
    Handle noMac = decode(QZX_KIND_PKCS12, exported("nomac.p12", {"-passout", "pass:secret", "-nomac"}));
    EXPECT_EQ(QZXCrypt_P12Unpack(noMac.get(), "secret"), QZX_PKCS12_MAC);

    // "-passout pass:" writes the empty text; both spellings of "no password"
    // open it.
    Handle empty = decode(QZX_KIND_PKCS12, exported("empty.p12", {"-passout", "pass:", "-legacy"}));
    // PKCS#12 derives its keys from no bytes at all for a missing password but from two zero bytes
    // for an empty text, so it is not a given that both open the same file. The cast gives the two
    // list elements one common type, which the loop needs.
    for (const char* password : {static_cast<const char*>(nullptr), ""}) {
        ASSERT_EQ(QZXCrypt_P12Unpack(empty.get(), password), QZX_OK);
        EXPECT_EQ(countsOf(empty.get()).keys, 1);
    }
}

TEST_F(ToolkitPkcs12, GettersCheckStateAndIndex)
{
    Handle p12 = decode(QZX_KIND_PKCS12, exported("index.p12", {"-passout", "pass:secret"}));
    CryptHandle* out = nullptr;
    int count = 0;
    // Decoding alone fills no lists: until the unpack, index 0 and the counts all answer
    // QZX_EMPTY_LIST.
    EXPECT_EQ(QZXCrypt_P12GetPrivateKeyCount(p12.get(), 0, &count), QZX_EMPTY_LIST);
    EXPECT_EQ(QZXCrypt_P12GetCACertificateCount(p12.get(), 0, &count), QZX_EMPTY_LIST);
    EXPECT_EQ(QZXCrypt_P12GetUserCertificateCount(p12.get(), 0, &count), QZX_EMPTY_LIST);
    EXPECT_EQ(QZXCrypt_P12GetPrivateKey(p12.get(), 0, 0, &out), QZX_EMPTY_LIST);
    EXPECT_EQ(QZXCrypt_P12GetCACertificate(p12.get(), 0, 0, &out), QZX_EMPTY_LIST);
    EXPECT_EQ(QZXCrypt_P12GetUserCertificate(p12.get(), 0, 0, &out), QZX_EMPTY_LIST);
    // The container is still not unpacked, so this also shows that the null output is noticed
    // before the empty list.
    EXPECT_EQ(QZXCrypt_P12GetPrivateKeyCount(p12.get(), 0, nullptr), QZX_BAD_ARGUMENT);
    EXPECT_EQ(QZXCrypt_P12Unpack(nullptr, "secret"), QZX_BAD_ARGUMENT);

    ASSERT_EQ(QZXCrypt_P12Unpack(p12.get(), "secret"), QZX_OK);
    // The container holds one key, two CA certificates and one user certificate, so 1, 2 and 1 are
    // the first indexes past the end.
    EXPECT_EQ(QZXCrypt_P12GetPrivateKey(p12.get(), 1, 0, &out), QZX_OUT_OF_RANGE);
    EXPECT_EQ(QZXCrypt_P12GetCACertificate(p12.get(), 2, 0, &out), QZX_OUT_OF_RANGE);
    EXPECT_EQ(QZXCrypt_P12GetUserCertificate(p12.get(), 1, 0, &out), QZX_OUT_OF_RANGE);
    // A negative index has codes of its own, one for keys and one shared by both certificate
    // lists, distinct from an index that is too large.
    EXPECT_EQ(QZXCrypt_P12GetPrivateKey(p12.get(), -1, 0, &out), QZX_NO_PRIVATE_KEY_AT);
    EXPECT_EQ(QZXCrypt_P12GetCACertificate(p12.get(), -1, 0, &out), QZX_NO_CERTIFICATE_AT);
    EXPECT_EQ(QZXCrypt_P12GetUserCertificate(p12.get(), -1, 0, &out), QZX_NO_CERTIFICATE_AT);
    EXPECT_EQ(QZXCrypt_P12GetPrivateKey(p12.get(), 0, 0, nullptr), QZX_BAD_ARGUMENT);

    // A handle of the same kind but another object is refused.
    Handle key = privateKey("user");
    // The tag says PKCS#12 but the object is a private key, so the unpacker has to look beyond the
    // tag. The struct only borrows the object, which still belongs to key, and is therefore not
    // wrapped in a Handle.
    CryptHandle impostor{QZX_KIND_PKCS12, key->object, nullptr, nullptr};
    EXPECT_EQ(QZXCrypt_P12Unpack(&impostor, "secret"), QZX_KIND_MISMATCH);
}

TEST_F(ToolkitPkcs12, FetchedHandlesOutliveTheContainer)
{
    // Declared outside the block so that the fetched handles remain after the container's own
    // handle has gone out of scope.
    CryptHandle* key = nullptr;
    CryptHandle* user = nullptr;
    {
        Handle p12 = decode(QZX_KIND_PKCS12, exported("outlive.p12", {"-passout", "pass:secret"}));
        ASSERT_EQ(QZXCrypt_P12Unpack(p12.get(), "secret"), QZX_OK);
        ASSERT_EQ(QZXCrypt_P12GetPrivateKey(p12.get(), 0, 0, &key), QZX_OK);
        ASSERT_EQ(QZXCrypt_P12GetUserCertificate(p12.get(), 0, 0, &user), QZX_OK);
    }
    Handle keyHandle(key), userHandle(user);
    const std::string data = "signed after the container is gone";
    OwnedBlob signature;
    // The flags have the toolkit hash the data with SHA-256 itself, which is why the whole text is
    // passed and openssl later verifies with -sha256.
    ASSERT_EQ(QZXCrypt_PureSign(key, bytes(data), static_cast<uint32_t>(data.size()), QZX_HASH_DATA | QZX_DIGEST_SHA256,
                                &signature),
              QZX_OK);
    writeFile(file("data.bin"), data);
    writeFile(file("data.sig"), signature.str());
    // The public key for the check is taken from the fetched certificate rather than from the
    // fixture's user.crt, so the certificate handle is tested together with the key.
    writeFile(file("user.der"), derOf(user, QZX_KIND_CERTIFICATE));
    const std::string pub = opensslSays({"x509", "-inform", "DER", "-in", file("user.der"), "-pubkey", "-noout"});
    writeFile(file("user.pub"), pub);
    // A signature that does not verify makes openssl exit with an error, which has to reach the
    // test as an exception for this check to notice it.
    EXPECT_NO_THROW(opensslSays(
        {"dgst", "-sha256", "-verify", file("user.pub"), "-signature", file("data.sig"), file("data.bin")}));
}

// ---- containers the command line cannot make ----

KeyPtr readKey(const std::string& path)
{
    // The BIO is closed on return; the parsed key is an object of its own and does not need it.
    orvane::OsslPtr<BIO, BIO_free> bio(BIO_new_file(path.c_str(), "r"));
    // No password callback is given since the fixture's keys are unencrypted. A file that cannot
    // be parsed yields a null pointer, which the caller checks.
    return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

CertPtr readCert(const std::string& path)
{
    orvane::OsslPtr<BIO, BIO_free> bio(BIO_new_file(path.c_str(), "r"));
    return CertPtr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// OsslPtr takes a deleter with a single argument, while sk_PKCS12_SAFEBAG_pop_free also wants the
// function that frees the elements. It releases the bags as well as the stack.
void freeBags(STACK_OF(PKCS12_SAFEBAG) * bags)
{
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
}
void freeSafes(STACK_OF(PKCS7) * safes)
{
    sk_PKCS7_pop_free(safes, PKCS7_free);
}

std::string derOfPkcs12(PKCS12* p12)
{
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(p12, &der);
    EXPECT_GT(length, 0);
    // i2d_PKCS12 reports an error as a negative length, which would become a huge size in the
    // cast. Zero gives an empty string instead.
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(length > 0 ? length : 0));
    OPENSSL_free(der);
    return out;
}

// A PKCS#12 whose MAC is made with macPassword; the certificate safe is
// encrypted under certPassword and the key is shrouded under keyPassword.
std::string mixedPasswords(EVP_PKEY* key, X509* certificate, const char* macPassword, const char* certPassword,
                           const char* keyPassword)
{
    orvane::OsslPtr<STACK_OF(PKCS12_SAFEBAG), freeBags> certBags(nullptr), keyBags(nullptr);
    // PKCS12_add_cert creates the stack when the pointer is null, so ownership can pass to
    // certBags only after the call.
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    EXPECT_NE(PKCS12_add_cert(&bags, certificate), nullptr);
    certBags.reset(bags);
    // Without this the key bag would be appended to the certificate's stack, and two owners would
    // free the same bags.
    bags = nullptr;
    // The key is encrypted within its own bag, independently of the safe around it; that is what
    // allows keyPassword to differ from certPassword.
    EXPECT_NE(PKCS12_add_key(&bags, key, 0, 2048, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, keyPassword), nullptr);
    keyBags.reset(bags);
    STACK_OF(PKCS7)* safes = nullptr;
    EXPECT_NE(PKCS12_add_safe(&safes, certBags.get(), NID_pbe_WithSHA1And40BitRC2_CBC, 2048, certPassword), 0);
    // Algorithm -1 stores this safe as plain data. Its key bag is already shrouded, so a wrong
    // keyPassword shows up at the key and not at the safe.
    EXPECT_NE(PKCS12_add_safe(&safes, keyBags.get(), -1, 0, nullptr), 0);
    // PKCS12_add_safes encodes the safes into the new container, so the stack still belongs to
    // this function and is freed on return.
    orvane::OsslPtr<STACK_OF(PKCS7), freeSafes> owned(safes);
    P12Ptr p12(PKCS12_add_safes(safes, 0));
    EXPECT_TRUE(p12);
    // The MAC covers the finished safes and so has to be set last. The null salt makes OpenSSL
    // draw a random one, and -1 has it measure the password.
    EXPECT_EQ(PKCS12_set_mac(p12.get(), macPassword, -1, nullptr, 0, 1, EVP_sha1()), 1);
    return derOfPkcs12(p12.get());
}

// A PFX whose authenticated safe holds three bytes that are no list of
// safes, under a correct MAC.
std::string unreadableSafes(const char* macPassword)
{
    static const unsigned char kPfx[] = {0x30, 0x17, 0x02, 0x01, 0x03, 0x30, 0x12, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                         0xF7, 0x0D, 0x01, 0x07, 0x01, 0xA0, 0x05, 0x04, 0x03, 0x01, 0x02, 0x03};
    // d2i_PKCS12 moves the pointer it is given past what it has read, so it gets a copy of the
    // start address.
    const unsigned char* cursor = kPfx;
    P12Ptr p12(d2i_PKCS12(nullptr, &cursor, sizeof kPfx));
    EXPECT_TRUE(p12);
    // The MAC is computed over the content bytes whatever they are. It therefore verifies, and the
    // unpacker gets as far as reading the safes before it fails.
    EXPECT_EQ(PKCS12_set_mac(p12.get(), macPassword, -1, nullptr, 0, 1, EVP_sha1()), 1);
    return derOfPkcs12(p12.get());
}

TEST_F(ToolkitPkcs12, SafesThatDoNotOpenUnderTheMacPassword)
{
    QZXCryptInitialize(); // RC2 needs the legacy provider
    KeyPtr key = readKey(file("user.key"));
    CertPtr cert = readCert(file("user.crt"));
    ASSERT_TRUE(key && cert);
    // Unpacking uses "pw", which is also the MAC password in all rows, so the failing ones get
    // past the MAC and stop at their own step. With "other" on the certificate safe, for instance,
    // the result is QZX_PKCS12_ENCRYPTED_SAFE and not QZX_PKCS12_MAC.
    const struct {
        const char* name;
        std::string der;
        uint32_t expected;
    } cases[] = {
        {"all alike", mixedPasswords(key.get(), cert.get(), "pw", "pw", "pw"), QZX_OK},
        {"certificate safe", mixedPasswords(key.get(), cert.get(), "pw", "other", "pw"), QZX_PKCS12_ENCRYPTED_SAFE},
        {"shrouded key", mixedPasswords(key.get(), cert.get(), "pw", "pw", "other"), QZX_PKCS12_SHROUDED_KEY},
        {"no safes", unreadableSafes("pw"), QZX_PKCS12_SAFES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Handle p12 = decode(QZX_KIND_PKCS12, c.der);
        EXPECT_EQ(QZXCrypt_P12Unpack(p12.get(), "pw"), c.expected);
        int count = 0;
        // In the shrouded key row the certificate safe does open with "pw", yet the key list still
        // answers as if nothing had been unpacked.
        EXPECT_EQ(QZXCrypt_P12GetPrivateKeyCount(p12.get(), 0, &count), c.expected == QZX_OK ? QZX_OK : QZX_EMPTY_LIST);
    }
}

TEST_F(ToolkitPkcs12, ExportIsReadByOpensslKeytoolAndTheUnpacker)
{
    Handle key = privateKey("user");
    Handle cert = certificate("user");
    Handle ca = certificate("ca1");
    // The array only lends the CA handle to the export; ca stays its owner.
    CryptHandle* others[] = {ca.get()};
    unsigned char* der = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(QZXCrypt_ExportPKCS12(key.get(), cert.get(), others, 1, &der, &length, "export"), QZX_OK);
    // DER contains zero bytes, so the copy goes by length. It is made before the toolkit's buffer
    // is handed back through QZCryptMemFree.
    const std::string pfx(reinterpret_cast<char*>(der), length);
    QZCryptMemFree(der);
    writeFile(file("export.p12"), pfx);

    // The certificates are under 40-bit RC2, which openssl 3 reads only with -legacy.
    const std::string info =
        opensslSays({"pkcs12", "-info", "-legacy", "-noout", "-in", file("export.p12"), "-passin", "pass:export"});
    // These three lines pin the export format: a SHA-1 MAC with one iteration, RC2 for the
    // certificates and triple DES for the key, the latter two with 2048 iterations.
    EXPECT_NE(info.find("MAC: sha1, Iteration 1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("pbeWithSHA1And40BitRC2-CBC, Iteration 2048"), std::string::npos) << info;
    EXPECT_NE(info.find("pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048"), std::string::npos) << info;

    const std::string listing = orvane::test::runChecked(
        {"keytool", "-list", "-storetype", "PKCS12", "-keystore", file("export.p12"), "-storepass", "export"});
    // keytool lists a key together with its certificate chain as a PrivateKeyEntry, so the export
    // must have linked the two in a way Java understands too.
    EXPECT_NE(listing.find("PrivateKeyEntry"), std::string::npos) << listing;

    Handle p12 = decode(QZX_KIND_PKCS12, pfx);
    ASSERT_EQ(QZXCrypt_P12Unpack(p12.get(), "export"), QZX_OK);
    const Counts counts = countsOf(p12.get());
    EXPECT_EQ(counts.keys, 1);
    EXPECT_EQ(counts.user, 1);
    EXPECT_EQ(counts.ca, 1);
    expectKeyMatchesUserCertificate(p12.get());

    Handle foreign = privateKey("other");
    // Both handles have the proper kind, but the EC key does not belong to the RSA user
    // certificate, so the pair itself is refused.
    EXPECT_EQ(QZXCrypt_ExportPKCS12(foreign.get(), cert.get(), nullptr, 0, &der, &length, "export"), QZX_BAD_KEY);
    EXPECT_EQ(QZXCrypt_ExportPKCS12(cert.get(), cert.get(), nullptr, 0, &der, &length, "export"), QZX_KIND_MISMATCH);
    EXPECT_EQ(QZXCrypt_ExportPKCS12(key.get(), nullptr, nullptr, 0, &der, &length, "export"), QZX_BAD_ARGUMENT);
    // The extra certificates are checked for their kind as well, here with a private key among
    // them.
    CryptHandle* notCertificates[] = {key.get()};
    EXPECT_EQ(QZXCrypt_ExportPKCS12(key.get(), cert.get(), notCertificates, 1, &der, &length, "export"),
              QZX_KIND_MISMATCH);
}

// ---- PKCS#8 ----

Handle infoOf(CryptHandle* key)
{
    // Stays null if the conversion does not deliver, which is why the first caller asserts the
    // returned handle before using it.
    CryptHandle* info = nullptr;
    EXPECT_EQ(QZXCrypt_PrivateKeyToPKCS8Info(key, 0, &info), QZX_OK);
    return Handle(info);
}

TEST_F(ToolkitPkcs12, Pkcs8InfoIsReadByOpensslAndConvertsBack)
{
    Handle key = privateKey("user");
    Handle info = infoOf(key.get());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, QZX_KIND_PKCS8_INFO);
    writeFile(file("info.der"), derOf(info.get(), QZX_KIND_PKCS8_INFO));
    const std::string viaOpenssl =
        opensslSays({"pkcs8", "-nocrypt", "-inform", "DER", "-in", file("info.der"), "-outform", "DER"});
    // Both read as PKCS#8 and written out as the same traditional key.
    EXPECT_TRUE(viaOpenssl == opensslSays({"pkcs8", "-nocrypt", "-in", file("user.key"), "-outform", "DER"}));

    CryptHandle* back = nullptr;
    ASSERT_EQ(QZXCrypt_PKCS8InfoToPrivateKey(info.get(), 0, &back), QZX_OK);
    Handle backHandle(back);
    // Compares the key material, not the handles: the key that went out and came back is a
    // separate object. Only 1 means equal, since EVP_PKEY_eq has zero and negative results for the
    // other outcomes.
    EXPECT_EQ(EVP_PKEY_eq(static_cast<EVP_PKEY*>(back->object), static_cast<EVP_PKEY*>(key->object)), 1);

    // Each converter accepts just its own input kind, so feeding either one the other's input is a
    // mismatch.
    EXPECT_EQ(QZXCrypt_PKCS8InfoToPrivateKey(key.get(), 0, &back), QZX_KIND_MISMATCH);
    EXPECT_EQ(QZXCrypt_PrivateKeyToPKCS8Info(info.get(), 0, &back), QZX_KIND_MISMATCH);
    EXPECT_EQ(QZXCrypt_PrivateKeyToPKCS8Info(nullptr, 0, &back), QZX_BAD_ARGUMENT);
    EXPECT_EQ(QZXCrypt_PKCS8InfoToPrivateKey(info.get(), 0, nullptr), QZX_BAD_ARGUMENT);
}

TEST_F(ToolkitPkcs12, Pkcs8EncryptionUsesPbes1DesWithDefaultCount)
{
    Handle key = privateKey("user");
    Handle info = infoOf(key.get());
    // Distinct byte values make the salt easy to find again in the asn1parse dump as
    // 0102030405060708.
    const unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CryptHandle* sealed = nullptr;
    // The first zero after the salt length is the iteration count and asks for the default, which
    // the dump below shows as hex 0800, that is 2048.
    ASSERT_EQ(QZXCrypt_PKCS8Encrypt(info.get(), "p8 pass", salt, sizeof salt, 0, 0, &sealed), QZX_OK);
    Handle sealedHandle(sealed);
    EXPECT_EQ(sealed->kind, QZX_KIND_PKCS8);
    writeFile(file("sealed.der"), derOf(sealed, QZX_KIND_PKCS8));

    const std::string parsed = opensslSays({"asn1parse", "-inform", "DER", "-in", file("sealed.der")});
    EXPECT_NE(parsed.find(":pbeWithSHA1AndDES-CBC"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("INTEGER           :0800"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("0102030405060708"), std::string::npos) << parsed;
    // Single DES lives in the legacy provider. Once a provider is named, openssl no longer loads
    // the default one by itself, so both are listed.
    const std::string opened =
        opensslSays({"pkcs8", "-inform", "DER", "-in", file("sealed.der"), "-passin", "pass:p8 pass", "-outform", "DER",
                     "-provider", "legacy", "-provider", "default"});
    EXPECT_TRUE(opened == opensslSays({"pkcs8", "-nocrypt", "-in", file("user.key"), "-outform", "DER"}));

    CryptHandle* out = nullptr;
    // A wrong password mostly breaks the padding; now and then the garbage
    // ends in valid padding and then fails as a key that does not parse.
    const uint32_t wrong = QZXCrypt_PKCS8Decrypt(sealed, "another", 0, &out);
    EXPECT_TRUE(wrong == QZX_DECRYPT_FAILED || wrong == QZX_GENERAL) << wrong;
    // The output pointer was null before the failed call and has to stay so, whichever of the two
    // errors came back.
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(QZXCrypt_PKCS8Decrypt(sealed, "p8 pass", 0, &out), QZX_OK);
    Handle outHandle(out);
    // Decrypting has to restore the exact PKCS#8 bytes that were sealed, not merely an equivalent
    // key.
    EXPECT_TRUE(derOf(out, QZX_KIND_PKCS8_INFO) == derOf(info.get(), QZX_KIND_PKCS8_INFO));

    // Without a salt one of the asked length is drawn.
    CryptHandle* randomSalt = nullptr;
    // Here 12 is the salt length and 5 the iteration count, which come back in the dump as an
    // octet string of length 12 and the integer 05.
    ASSERT_EQ(QZXCrypt_PKCS8Encrypt(info.get(), "p8 pass", nullptr, 12, 5, 0, &randomSalt), QZX_OK);
    Handle randomHandle(randomSalt);
    writeFile(file("random.der"), derOf(randomSalt, QZX_KIND_PKCS8));
    const std::string randomParsed = opensslSays({"asn1parse", "-inform", "DER", "-in", file("random.der")});
    EXPECT_NE(randomParsed.find("l=  12 prim: OCTET STRING"), std::string::npos) << randomParsed;
    EXPECT_NE(randomParsed.find("INTEGER           :05"), std::string::npos) << randomParsed;

    // Decrypting takes the sealed kind and encrypting the plain one; swapping them is a mismatch
    // even with the right password.
    EXPECT_EQ(QZXCrypt_PKCS8Decrypt(info.get(), "p8 pass", 0, &out), QZX_KIND_MISMATCH);
    EXPECT_EQ(QZXCrypt_PKCS8Encrypt(sealed, "p8 pass", salt, 8, 0, 0, &out), QZX_KIND_MISMATCH);
}

TEST_F(ToolkitPkcs12, DecryptsFilesEncryptedByOpenssl)
{
    Handle key = privateKey("user");
    // The -v1 scheme is PBES1 with DES, the form the toolkit writes itself, and -v2 is PBES2 with
    // AES-256. The decryptor takes no hint and must recognise the scheme from the file.
    for (const auto& scheme : std::vector<std::vector<std::string>>{{"-v1", "PBE-SHA1-DES"}, {"-v2", "aes256"}}) {
        SCOPED_TRACE(scheme[1]);
        std::vector<std::string> args{"pkcs8",     "-topk8",   "-in",       file("user.key"), "-passout",
                                      "pass:pw8",  "-outform", "DER",       "-out",           file("topk8.der"),
                                      "-provider", "legacy",   "-provider", "default"};
        args.insert(args.end(), scheme.begin(), scheme.end());
        opensslSays(args);
        // Both passes write the same topk8.der, so it is read back before the next one replaces
        // it.
        Handle sealed = decode(QZX_KIND_PKCS8, readFileOrThrow(file("topk8.der")));
        CryptHandle* info = nullptr;
        ASSERT_EQ(QZXCrypt_PKCS8Decrypt(sealed.get(), "pw8", 0, &info), QZX_OK);
        Handle infoHandle(info);
        CryptHandle* back = nullptr;
        ASSERT_EQ(QZXCrypt_PKCS8InfoToPrivateKey(info, 0, &back), QZX_OK);
        Handle backHandle(back);
        // Going on to a private key and comparing it with the original shows that the decrypted
        // content is the user's key and not just something that parses.
        EXPECT_EQ(EVP_PKEY_eq(static_cast<EVP_PKEY*>(back->object), static_cast<EVP_PKEY*>(key->object)), 1);
    }
}

} // namespace
