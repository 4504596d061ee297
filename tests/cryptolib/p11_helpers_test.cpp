// Fixed-width text fields, attribute templates and certificate comparison.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "p11/p11.h"
#include "support/test_pki.h"

namespace orvane::test {
namespace {

// Runs a field through pkcs11_strdup and returns the result as a string. The C copy comes from
// OpenSSL's allocator, so OPENSSL_free has to release it.
std::string fieldCopy(const std::string &field)
{
    char *text = pkcs11_strdup(reinterpret_cast<const unsigned char *>(field.data()), field.size());
    std::string copy = text;
    OPENSSL_free(text);
    return copy;
}

TEST(P11Helpers, FixedWidthFieldsLoseTrailingBlanksOnly)
{
    EXPECT_EQ("", fieldCopy(std::string(32, ' ')));
    EXPECT_EQ("ABC", fieldCopy("ABC" + std::string(29, ' ')));
    // Leading and inner blanks belong to the value; only the two at the end go.
    EXPECT_EQ(" A B", fieldCopy(" A B  "));
    EXPECT_EQ("ABC\t", fieldCopy("ABC\t  ")); // other padding stays
    // A field filled to its full width has no blank to give up, so the terminator needs a byte
    // beyond the 32.
    EXPECT_EQ(std::string(32, 'x'), fieldCopy(std::string(32, 'x')));
}

TEST(P11Helpers, TemplateEntriesOwnCopiesOfTheirValues)
{
    CK_ATTRIBUTE attrs[5] = {};
    // A null string is accepted and gives an entry of length zero.
    ASSERT_EQ(0, pkcs11_addattr_s(&attrs[0], CKA_LABEL, nullptr));
    ASSERT_EQ(0, pkcs11_addattr_s(&attrs[1], CKA_LABEL, "key"));
    ASSERT_EQ(0, pkcs11_addattr_int(&attrs[2], CKA_CLASS, CKO_PRIVATE_KEY));
    // Any nonzero int must be stored as CK_TRUE in a single byte; 7 shows that the value is not
    // just copied.
    ASSERT_EQ(0, pkcs11_addattr_bool(&attrs[3], CKA_TOKEN, 7));
    std::unique_ptr<BIGNUM, decltype(&BN_free)> exponent(BN_new(), BN_free);
    BN_set_word(exponent.get(), 65537);
    ASSERT_EQ(0, pkcs11_addattr_bn(&attrs[4], CKA_PUBLIC_EXPONENT, exponent.get()));

    EXPECT_EQ(0UL, attrs[0].ulValueLen);
    // The length counts the characters only, without a terminating zero.
    EXPECT_EQ(3UL, attrs[1].ulValueLen);
    EXPECT_EQ(0, std::memcmp("key", attrs[1].pValue, 3));
    EXPECT_EQ(sizeof(CK_ULONG), attrs[2].ulValueLen);
    EXPECT_EQ(CKO_PRIVATE_KEY, *static_cast<CK_ULONG *>(attrs[2].pValue));
    EXPECT_EQ(1UL, attrs[3].ulValueLen);
    EXPECT_EQ(CK_TRUE, *static_cast<CK_BBOOL *>(attrs[3].pValue));
    // 65537 is 0x010001: three bytes, most significant first, with no leading zero byte.
    const unsigned char bigEndian[] = {0x01, 0x00, 0x01};
    ASSERT_EQ(3UL, attrs[4].ulValueLen);
    EXPECT_EQ(0, std::memcmp(bigEndian, attrs[4].pValue, 3));

    // Frees the values and resets the pointers, so no entry is left pointing at released memory.
    pkcs11_zap_attrs(attrs, 5);
    for (const CK_ATTRIBUTE &attr : attrs)
        EXPECT_EQ(nullptr, attr.pValue);
}

TEST(P11Helpers, NumbersBeyondTheBufferAreRefused)
{
    std::unique_ptr<BIGNUM, decltype(&BN_free)> huge(BN_new(), BN_free);
    // Setting bit 8192 makes a number of 8193 bits, which needs 1025 bytes, one more than fits.
    ASSERT_TRUE(BN_set_bit(huge.get(), 1024 * 8)); // 1025 bytes
    CK_ATTRIBUTE attr = {};
    EXPECT_EQ(-1, pkcs11_addattr_bn(&attr, CKA_MODULUS, huge.get()));
    // A refused number leaves the entry without a value, so there is nothing to release before it
    // is used again.
    EXPECT_EQ(nullptr, attr.pValue);

    ASSERT_TRUE(BN_clear_bit(huge.get(), 1024 * 8));
    // With bit 8191 as the highest, the number has 8192 bits and fills the 1024 bytes exactly.
    ASSERT_TRUE(BN_set_bit(huge.get(), 1024 * 8 - 1)); // exactly 1024 bytes
    EXPECT_EQ(0, pkcs11_addattr_bn(&attr, CKA_MODULUS, huge.get()));
    EXPECT_EQ(1024UL, attr.ulValueLen);
    pkcs11_zap_attrs(&attr, 1);
}

TEST(P11Helpers, DerEntriesComeFromTheEncoder)
{
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(X509_NAME_new(), X509_NAME_free);
    X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Orvane"), -1,
                               -1, 0);
    // Adapts the typed OpenSSL encoder to an untyped object pointer. It captures nothing, so it
    // can convert to a plain function pointer.
    const auto encode = [](const void *object, unsigned char **out) {
        return i2d_X509_NAME(static_cast<const X509_NAME *>(object), out);
    };
    CK_ATTRIBUTE attr = {};
    ASSERT_EQ(0, pkcs11_addattr_obj(&attr, CKA_SUBJECT, encode, name.get()));
    // Given a null pointer, i2d allocates the output itself, hence the OPENSSL_free below.
    unsigned char *der = nullptr;
    const int len = i2d_X509_NAME(name.get(), &der);
    ASSERT_EQ(static_cast<CK_ULONG>(len), attr.ulValueLen);
    EXPECT_EQ(0, std::memcmp(der, attr.pValue, static_cast<size_t>(len)));
    OPENSSL_free(der);
    pkcs11_zap_attrs(&attr, 1);
}

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// Yields a null pointer when the file cannot be opened or holds no readable certificate.
X509Ptr readCert(const std::string &pem)
{
    FILE *file = std::fopen(pem.c_str(), "r");
    X509 *x509 = file != nullptr ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
    if (file != nullptr)
        std::fclose(file);
    return X509Ptr(x509, X509_free);
}

TEST(P11Helpers, CertificatesMatchByRsaModulus)
{
    TestPki pki;
    CertSpec small;
    small.keyType = "rsa:1024";
    const IssuedCert a = pki.issue("a", small);
    const IssuedCert b = pki.issue("b");
    CertSpec ec;
    ec.keyType = "ec:prime256v1";
    const IssuedCert c = pki.issue("c", ec);

    // The same file is parsed twice, so a match must come from the contents and not from equal
    // pointers.
    X509Ptr first = readCert(a.certPem);
    X509Ptr again = readCert(a.certPem);
    X509Ptr other = readCert(b.certPem);
    X509Ptr curve = readCert(c.certPem);
    EXPECT_EQ(0, PKCS11_findCert_by_X509Cert(nullptr, first.get(), again.get()));
    EXPECT_EQ(-1, PKCS11_findCert_by_X509Cert(nullptr, first.get(), other.get()));
    EXPECT_EQ(-1, PKCS11_findCert_by_X509Cert(nullptr, first.get(), nullptr));
    // An EC certificate has no RSA modulus, so it does not match even itself.
    EXPECT_EQ(-1, PKCS11_findCert_by_X509Cert(nullptr, curve.get(), curve.get()));
}

} // namespace
} // namespace orvane::test
