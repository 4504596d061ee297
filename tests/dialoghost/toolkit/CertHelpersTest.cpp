/*
 * Checks the certificate helpers: issuer chains, key usage, the search for the leaf, validity
 * times, and the text made from names and times. The chain tests share one temporary folder, in
 * which the openssl command line writes a small family of certificates once per suite. Each of
 * those tests loads its own copies from the folder, so it may change them without touching the
 * others. The name and time tests need no folder and build their ASN.1 values in memory.
 */
#include "ToolkitTestSupport.h"

#include "support/temp_dir.h"
#include "toolkit/QZCryptCert.h"
#include "toolkit/QZXCryptInternal.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using orvane::test::opensslSays;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// A missing file and a file without a readable certificate end in the same exception, which
// GoogleTest reports as a failure of the running test. The caller owns the result.
X509Ptr loadCert(const std::string& path)
{
    BIO* bio = BIO_new_file(path.c_str(), "r");
    X509* certificate = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (certificate == nullptr)
        throw std::runtime_error("cannot read " + path);
    return X509Ptr(certificate, X509_free);
}

// root (no keyUsage) -> inter -> leaf (digitalSignature, nonRepudiation),
// and leaf2 (also decipherOnly), all P-256.
class CertHelpers : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, as making keys and starting openssl for each
    // test would be slow.
    static void SetUpTestSuite()
    {
        dir_ = new orvane::test::TempDir("toolkit-chain");
        auto f = [](const std::string& name) { return dir_->file(name); };
        // There is no key for leaf2: it reuses leaf.key and differs from leaf in subject, serial
        // number and key usage.
        for (const char* name : {"root", "inter", "leaf"})
            opensslSays({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                         f(std::string(name) + ".key")});
        opensslSays(
            {"req", "-x509", "-new", "-key", f("root.key"), "-subj", "/CN=Root", "-days", "30", "-out", f("root.pem")});
        orvane::test::writeFile(f("inter.ext"), "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign,cRLSign\n");
        orvane::test::writeFile(f("leaf.ext"), "keyUsage=digitalSignature,nonRepudiation\n");
        orvane::test::writeFile(f("leaf2.ext"), "keyUsage=digitalSignature,nonRepudiation,decipherOnly\n");
        // The order matters: issue() reads the issuer's certificate and key, so root.pem must
        // exist before inter is signed, and inter.pem before the two leaves.
        issue("inter", "root", "inter.ext", "/CN=Inter", "inter.key");
        issue("leaf", "inter", "leaf.ext", "/CN=Leaf", "leaf.key");
        issue("leaf2", "inter", "leaf2.ext", "/CN=Leaf Two", "leaf.key");
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    // Makes a signing request with the subject's own key, then signs it with the issuer's. The
    // serial number is the length of the name, so leaf gets 4 and leaf2 gets 5; names of equal
    // length under one issuer would share a number.
    static void issue(const std::string& name, const std::string& issuer, const std::string& ext,
                      const std::string& subject, const std::string& key)
    {
        auto f = [](const std::string& n) { return dir_->file(n); };
        opensslSays({"req", "-new", "-key", f(key), "-subj", subject, "-out", f(name + ".csr")});
        opensslSays({"x509", "-req", "-in", f(name + ".csr"), "-CA", f(issuer + ".pem"), "-CAkey", f(issuer + ".key"),
                     "-set_serial", std::to_string(name.size()), "-days", "20", "-extfile", f(ext), "-out",
                     f(name + ".pem")});
    }
    static X509Ptr cert(const std::string& name) { return loadCert(dir_->file(name + ".pem")); }

    static orvane::test::TempDir* dir_;
};

orvane::test::TempDir* CertHelpers::dir_ = nullptr;

// Adding a certificate makes the store take its own reference, so the X509Ptr still owns its copy
// and the two may be released in either order.
struct StoreOf {
    X509_STORE* store = X509_STORE_new();
    ~StoreOf() { X509_STORE_free(store); }
    void add(const X509Ptr& certificate) { X509_STORE_add_cert(store, certificate.get()); }
};

// A null chain gives an empty list, because its count is -1 and the loop does not start.
std::vector<std::string> subjects(STACK_OF(X509) * chain)
{
    std::vector<std::string> names;
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        char text[256];
        X509_NAME_oneline(X509_get_subject_name(sk_X509_value(chain, i)), text, sizeof text);
        names.push_back(text);
    }
    return names;
}

TEST_F(CertHelpers, IssuerChains)
{
    const X509Ptr root = cert("root"), inter = cert("inter"), leaf = cert("leaf");
    StoreOf full;
    full.add(root);
    full.add(inter);
    STACK_OF(X509)* chain = nullptr;
    int count = 0;
    // The chain runs from the given certificate up to the root, and the count includes both ends.
    ASSERT_EQ(qzxCryptGetCertificateChain(full.store, leaf.get(), kQzxCompleteChain, &chain, &count), QZX_OK);
    EXPECT_EQ(subjects(chain), (std::vector<std::string>{"/CN=Leaf", "/CN=Inter", "/CN=Root"}));
    EXPECT_EQ(count, 3);
    qzxFreeCertList(chain);

    StoreOf partial;
    partial.add(inter);
    chain = nullptr;
    // Without the flag, a chain that stops at a missing issuer is still a success. The count may
    // be left out.
    ASSERT_EQ(qzxCryptGetCertificateChain(partial.store, leaf.get(), 0, &chain, nullptr), QZX_OK);
    EXPECT_EQ(subjects(chain), (std::vector<std::string>{"/CN=Leaf", "/CN=Inter"}));
    qzxFreeCertList(chain);
    chain = nullptr;
    // The same store fails once a complete chain is demanded, and no partial list is handed out,
    // so there is nothing to free.
    EXPECT_EQ(qzxCryptGetCertificateChain(partial.store, leaf.get(), kQzxCompleteChain, &chain, &count),
              QZX_ISSUER_NOT_FOUND);
    EXPECT_EQ(chain, nullptr);

    StoreOf empty;
    // Even with no issuer to find, the certificate itself is in the chain, hence the count of 1.
    ASSERT_EQ(qzxCryptGetCertificateChain(empty.store, leaf.get(), 0, &chain, &count), QZX_OK);
    EXPECT_EQ(count, 1);
    qzxFreeCertList(chain);

    // A self-issued certificate in the store is found as its own issuer.
    ASSERT_EQ(qzxCryptGetCertificateChain(full.store, root.get(), 0, &chain, &count), QZX_OK);
    // The list begins with the given certificate and then adds the issuer found, so root appears
    // twice; the walk must end there instead of finding it again forever.
    EXPECT_EQ(subjects(chain), (std::vector<std::string>{"/CN=Root", "/CN=Root"}));
    qzxFreeCertList(chain);
    EXPECT_EQ(qzxCryptGetCertificateChain(full.store, leaf.get(), 0, nullptr, &count), QZX_BAD_ARGUMENT);
}

TEST_F(CertHelpers, KeyUsageWords)
{
    // The odd starting value shows that the call writes the word itself.
    uint32_t word = 77;
    EXPECT_EQ(qzxCryptGetCertificateKeyUsage(cert("leaf").get(), &word), QZX_OK);
    // digitalSignature is 0x80 and nonRepudiation 0x40, together 0xC0.
    EXPECT_EQ(word, 0xC0u);
    EXPECT_EQ(qzxCryptGetCertificateKeyUsage(cert("leaf2").get(), &word), QZX_OK);
    // decipherOnly is the ninth bit and lands in the second byte as 0x8000, which makes 0x80C0.
    EXPECT_EQ(word, 0x80C0u);
    EXPECT_EQ(qzxCryptGetCertificateKeyUsage(cert("root").get(), &word), QZX_ABSENT);
    // The word still held 0x80C0 from the call before, so a missing extension must clear it.
    EXPECT_EQ(word, 0u);
}

TEST_F(CertHelpers, LeafInAnyOrder)
{
    const X509Ptr root = cert("root"), inter = cert("inter"), leaf = cert("leaf");
    std::vector<X509*> order{root.get(), inter.get(), leaf.get()};
    // next_permutation reaches all six orders only when it starts from the sorted one.
    std::sort(order.begin(), order.end());
    do {
        // Pushing takes no reference, so the list is released with sk_X509_free, which leaves the
        // certificates to their X509Ptr owners.
        STACK_OF(X509)* list = sk_X509_new_null();
        for (X509* c : order)
            sk_X509_push(list, c);
        EXPECT_EQ(qzxCryptGetLeafCert(list), leaf.get());
        sk_X509_free(list);
    } while (std::next_permutation(order.begin(), order.end()));
    STACK_OF(X509)* single = sk_X509_new_null();
    sk_X509_push(single, root.get());
    // A lone certificate is the leaf even when it is self-signed.
    EXPECT_EQ(qzxCryptGetLeafCert(single), root.get());
    sk_X509_push(single, root.get());
    EXPECT_EQ(qzxCryptGetLeafCert(single), nullptr); // self-signed among several: never the leaf
    sk_X509_free(single);
}

// The ASN.1 time is converted to UTC parts, so timegm must read them back; mktime would shift them
// by the local time zone.
std::time_t timeOf(const ASN1_TIME* time)
{
    struct tm parts {};
    ASN1_TIME_to_tm(time, &parts);
    return timegm(&parts);
}

TEST_F(CertHelpers, ValidityBounds)
{
    const X509Ptr leaf = cert("leaf");
    const std::time_t notBefore = timeOf(X509_get0_notBefore(leaf.get()));
    const std::time_t notAfter = timeOf(X509_get0_notAfter(leaf.get()));
    // Both bounds belong to the valid period: the very second of notAfter passes and one second
    // later fails, and likewise before notBefore.
    EXPECT_EQ(qzxCryptValidateCert(leaf.get(), notAfter), QZX_OK);
    EXPECT_EQ(qzxCryptValidateCert(leaf.get(), notBefore), QZX_OK);
    // A time of 0 is not taken as 1970, which would lie before notBefore and be refused.
    EXPECT_EQ(qzxCryptValidateCert(leaf.get(), 0), QZX_OK);
    EXPECT_EQ(qzxCryptValidateCert(leaf.get(), notAfter + 1), QZX_CERT_EXPIRED);
    EXPECT_EQ(qzxCryptValidateCert(leaf.get(), notBefore - 1), QZX_CERT_NOT_YET_VALID);

    // A malformed bound fails the check.
    ASN1_TIME* bad = ASN1_STRING_type_new(V_ASN1_UTCTIME);
    ASN1_STRING_set(bad, "99x", 3);
    // The setter stores a copy, so bad can be used again for the other bound and is freed once at
    // the end.
    X509_set1_notAfter(leaf.get(), bad);
    EXPECT_EQ(qzxCryptValidateCert(leaf.get(), notBefore), QZX_CERT_EXPIRED);
    X509_set1_notBefore(leaf.get(), bad);
    // Both bounds are malformed now, and the answer shows that notBefore is judged first.
    EXPECT_EQ(qzxCryptValidateCert(leaf.get(), notBefore), QZX_CERT_NOT_YET_VALID);
    ASN1_TIME_free(bad);
}

// Turns a failure into text such as "error 5001", so one comparison covers both outcomes. The text
// is copied before the library's own free function releases it.
std::string nameText(X509_NAME* name)
{
    char* text = nullptr;
    const uint32_t result = qzxGetCertX509Name(name, 0, &text);
    std::string value = result == QZX_OK ? text : "error " + std::to_string(result);
    QZCryptMemFree(text);
    return value;
}

TEST(CertNames, TextOfNames)
{
    QZXCryptInitialize();
    X509_NAME* name = X509_NAME_new();
    EXPECT_EQ(nameText(name), "error 5001");
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("A"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("TW"), -1, -1, 0);
    // Entries keep the order in which they were added, with CR LF between them and none after the
    // last.
    EXPECT_EQ(nameText(name), "CN=A\r\nC=TW");
    X509_NAME_free(name);

    name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("測試"), -1, -1, 0);
    // Two bytes for each character, high byte first. The array has no terminator, so its size is
    // passed, and the result must equal the UTF-8 text of the entry before.
    const unsigned char bmp[] = {0x6E, 0x2C, 0x8A, 0x66}; // 測試 in UCS-2
    X509_NAME_add_entry_by_NID(name, NID_organizationalUnitName, V_ASN1_BMPSTRING, bmp, sizeof bmp, -1, 0);
    X509_NAME_add_entry_by_NID(name, NID_pkcs9_emailAddress, V_ASN1_IA5STRING,
                               reinterpret_cast<const unsigned char*>("a@b.tw"), -1, -1, 0);
    // An identifier without a known short name is shown by its dotted number.
    X509_NAME_add_entry_by_txt(name, "1.2.3.4.5", V_ASN1_UTF8STRING, reinterpret_cast<const unsigned char*>("x"), -1,
                               -1, 0);
    EXPECT_EQ(nameText(name), "O=測試\r\nOU=測試\r\nEmail=a@b.tw\r\n1.2.3.4.5=x");
    X509_NAME_free(name);
}

TEST(CertTimes, FixedWidthText)
{
    // Two-digit years up to 49 belong to 20xx and from 50 to 19xx. Missing seconds become 00, and
    // an offset is kept, not converted: "4912312359+0800" gives 20491231235900+0800. A UTCTime may
    // lack its zone only if it has seconds. Out-of-range fields, fractions, short offsets, a
    // GeneralizedTime without minutes and other string types are refused.
    const struct {
        int type;
        const char* text;
        const char* expected; // nullptr: 5045
    } cases[] = {
        {V_ASN1_UTCTIME, "490101000000Z", "20490101000000+0000"},
        {V_ASN1_UTCTIME, "500101000000Z", "19500101000000+0000"},
        {V_ASN1_UTCTIME, "4901010000Z", "20490101000000+0000"},
        {V_ASN1_UTCTIME, "4912312359+0800", "20491231235900+0800"},
        {V_ASN1_UTCTIME, "491231235959", "20491231235959+0000"},
        {V_ASN1_UTCTIME, "4901010000", nullptr},
        {V_ASN1_UTCTIME, "491301000000Z", nullptr},
        {V_ASN1_UTCTIME, "490132000000Z", nullptr},
        {V_ASN1_UTCTIME, "490101240000Z", nullptr},
        {V_ASN1_UTCTIME, "4901010000001Z", nullptr},
        {V_ASN1_GENERALIZEDTIME, "20240102030405Z", "20240102030405+0000"},
        {V_ASN1_GENERALIZEDTIME, "20240102030405-0830", "20240102030405-0830"},
        {V_ASN1_GENERALIZEDTIME, "20240102030405.5Z", nullptr},
        {V_ASN1_GENERALIZEDTIME, "20240102030405+08", nullptr},
        {V_ASN1_GENERALIZEDTIME, "20240102030405+1300", nullptr},
        {V_ASN1_GENERALIZEDTIME, "202401020304Z", "20240102030400+0000"},
        {V_ASN1_GENERALIZEDTIME, "2024010203Z", nullptr},
        {V_ASN1_OCTET_STRING, "20240102030405Z", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASN1_STRING* time = ASN1_STRING_type_new(c.type);
        ASN1_STRING_set(time, c.text, -1);
        // Fourteen digits, a sign, four offset digits and the terminator fill exactly 20
        // characters.
        char out[20];
        const uint32_t result = qzxGetCertTimeFormat(time, 0, out);
        if (c.expected) {
            ASSERT_EQ(result, QZX_OK);
            EXPECT_STREQ(out, c.expected);
        } else {
            EXPECT_EQ(result, QZX_BAD_ENCODING);
        }
        ASN1_STRING_free(time);
    }
}

} // namespace
