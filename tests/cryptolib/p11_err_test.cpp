// Entries of the PKCS#11 layer on OpenSSL's error queue, and how the engine
// reads them back.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/x509err.h>

#include <string>

#include "p11/p11_err.h"
#include "p11_test_util.h"

namespace orvane::test {
namespace {

class P11ErrorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registers the library's texts first, then empties this thread's queue, so that each test
        // reads only entries it raised itself.
        ERR_load_PKCS11_strings();
        ERR_clear_error();
    }
    void TearDown() override { ERR_clear_error(); }
};

// One row: the two arguments given to P11err, then the packed code and the text that must come
// back.
struct Case {
    int function;
    unsigned long reason;
    unsigned long code;
    const char *text;
};

TEST_F(P11ErrorTest, EntriesComeBackInTheClassicPackingAndText)
{
    // The code holds the library in its top 8 bits, then 12 bits of function and 12 of reason:
    // 0x800050A0 is library 0x80, function 5, reason 0xA0. A function or reason without a text is
    // printed as its decimal number, so function 0x32 becomes func(50) and reason 0x608 becomes
    // reason(1544).
    const Case cases[] = {
        {P11_F_LOGIN, CKR_PIN_INCORRECT, 0x800050A0, "error:800050A0:PKCS11 library:PKCS11_login:PIN incorrect"},
        {P11_F_LOGIN, CKR_PIN_LOCKED, 0x800050A4, "error:800050A4:PKCS11 library:PKCS11_login:PIN locked"},
        {P11_F_CTX_LOAD, P11_R_LOAD_MODULE_ERROR, 0x80001401,
         "error:80001401:PKCS11 library:PKCS11_CTX_load:Unable to load PKCS#11 module"},
        {P11_F_GET_ATTRIBUTE, CKR_ATTRIBUTE_TYPE_INVALID, 0x80028012,
         "error:80028012:PKCS11 library:PKCS11_get_attribute:Attribute type invalid"},
        // Function codes without a text.
        {P11_F_FIND_TOKEN, P11_R_NO_TOKEN, 0x80032407, "error:80032407:PKCS11 library:func(50):no token available"},
        {P11_F_GENERATE_RANDOM, P11_R_NO_SESSION, 0x80015405, "error:80015405:PKCS11 library:func(21):No session open"},
        // Reasons keep 12 bits: vendor codes lose their high bits and their text.
        {P11_F_LOGIN, 0x80006608, 0x80005608, "error:80005608:PKCS11 library:PKCS11_login:reason(1544)"},
        {P11_F_CHANGE_PIN, 0x80006620, 0x80016620, "error:80016620:PKCS11 library:PKCS11_change_pin:reason(1568)"},
        {P11_F_GENERATE_KEY, P11_R_KEYGEN_FAILED, 0x80011406,
         "error:80011406:PKCS11 library:PKCS11_generate_key:reason(1030)"},
    };
    for (const Case &c : cases) {
        P11err(c.function, c.reason);
        const QueuedError error = takeError();
        EXPECT_EQ(c.code, error.code) << c.text;
        EXPECT_EQ(c.text, error.text);
        // takeError removes what it reads, so an empty queue here shows that P11err added exactly
        // one entry.
        EXPECT_TRUE(queueEmpty());
    }
}

TEST_F(P11ErrorTest, OldestEntryFirstAndEmptyQueueGivesZero)
{
    P11err(P11_F_LOGOUT, P11_R_NO_SESSION);
    P11err(P11_F_LOGIN, CKR_PIN_INCORRECT);
    // Logout was raised first and comes out first: function 0x00F, reason 0x405.
    EXPECT_EQ(0x8000F405UL, takeError().code);
    EXPECT_EQ(0x800050A0UL, takeError().code);

    const QueuedError none = takeError();
    EXPECT_EQ(0UL, none.code);
    char zero[256];
    // The expected text for code 0 is taken from OpenSSL itself rather than written out here.
    ERR_error_string_n(0, zero, sizeof zero);
    EXPECT_EQ(zero, none.text);
}

TEST_F(P11ErrorTest, OtherLibrariesKeepOpenSslsOwnCodeAndText)
{
    ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
    // Peeking leaves the entry queued, so takeError below reads the same one.
    const unsigned long expected = ERR_peek_error();
    char text[256];
    ERR_error_string_n(expected, text, sizeof text);
    const QueuedError error = takeError();
    EXPECT_EQ(expected, error.code);
    EXPECT_EQ(text, error.text);
}

TEST_F(P11ErrorTest, OpenSslItselfNamesTheLibraryAndReasons)
{
    ERR_load_PKCS11_strings(); // a second registration changes nothing
    P11err(P11_F_LOGIN, CKR_PIN_INCORRECT);
    const unsigned long code = ERR_peek_error();
    EXPECT_STREQ("PKCS11 library", ERR_lib_error_string(code));
    EXPECT_STREQ("PIN incorrect", ERR_reason_error_string(code));
    const char *function = nullptr;
    // OpenSSL 3 keeps the function name with the queue entry, not in the code, so it has to be
    // read while the entry is still queued.
    ERR_peek_error_func(&function);
    EXPECT_STREQ("PKCS11_login", function);
}

TEST_F(P11ErrorTest, TextTables)
{
    EXPECT_STREQ("PKCS11_get_attribute", pkcs11_function_text(0x28));
    // No text for 0x32 is what makes the message above fall back to func(50).
    EXPECT_EQ(nullptr, pkcs11_function_text(0x32));
    EXPECT_STREQ("Cannott lock", pkcs11_reason_text(0xa));
    EXPECT_STREQ("x509 cert invalid.", pkcs11_reason_text(0x40d));
    EXPECT_STREQ("Vendor defined", pkcs11_reason_text(CKR_VENDOR_DEFINED));
    // Likewise 0x406, which is printed above as reason(1030).
    EXPECT_EQ(nullptr, pkcs11_reason_text(0x406));
    EXPECT_EQ(nullptr, pkcs11_reason_text(0));
}

} // namespace
} // namespace orvane::test
