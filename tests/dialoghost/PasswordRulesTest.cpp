// The password rules with the exact trace the dialog prints for each.
#include <gtest/gtest.h>

#include "dialogs/PasswordRules.h"

namespace {

// These must match the printed text to the byte: two of them end in a line end and the others do
// not, so joined traces run on without a separator.
const std::string kOn = "QZWX_PASS_FLAG_CHECK_PASSWD";
const std::string kLength = "QZWX_PASS_FLAG_CHECK_PASSWD_LENGTH\n";
const std::string kWords = "QZWX_PASS_FLAG_CHECK_PASSWD_WORDONLY\n";
const std::string kNumbers = "QZWX_PASS_FLAG_CHECK_PASSWD_NUMBERONLY";
const std::string kBan = "QZWX_PASS_FLAG_CHECK_PASSWD_BANBADPASS";

struct Case {
    int mode;
    std::string password;
    int code;
    std::string trace;
};

TEST(PasswordRules, TableOfModes)
{
    // The trace shows how far the check went. A rule adds its text before it judges, and a failing
    // rule stops the rest: under 0x41 "12345" fails on length, so the digits text is missing,
    // while "12a457" passes length and fails with both texts present. Adding 0x02 swaps the digits
    // rule for letters and digits, and 0x04 adds the weak sequence rule, where five equal
    // characters ("aaaaab") still pass and six do not.
    const Case cases[] = {
        // Rule checks off: only 1 to the password length characters.
        {0x00, "", 32, ""},
        {0x00, std::string(32, '7'), 0, ""},
        {0x00, std::string(33, '7'), 32, ""},
        {0x07, "", 32, ""}, // rule bits count only with 0x40
        // Rule checks on without rules: anything, the empty password too.
        {0x40, "", 0, kOn},
        {0x40, "a-b c", 0, kOn},
        // Length 6 to 12, and then digits only.
        {0x41, "123457", 0, kOn + kLength + kNumbers},
        {0x41, "12a457", 33, kOn + kLength + kNumbers},
        {0x41, "12345", 32, kOn + kLength},
        {0x41, std::string(13, '1'), 32, kOn + kLength},
        {0x41, "a", 32, kOn + kLength},
        {0x41, "abcdef", 33, kOn + kLength + kNumbers},
        // Letters and digits.
        {0x43, "ab12cd34", 0, kOn + kLength + kWords},
        {0x43, "abcdef", 0, kOn + kLength + kWords},
        {0x43, "ab12-cd34", 33, kOn + kLength + kWords},
        {0x42, "\xe5\xaf\x86", 33, kOn + kWords},
        // Weak sequences.
        {0x45, "111111", 5909, kOn + kLength + kNumbers + kBan},
        {0x45, "123456", 5909, kOn + kLength + kNumbers + kBan},
        {0x45, "654321", 0, kOn + kLength + kNumbers + kBan},
        {0x45, "5678901", 33, kOn + kLength + kNumbers + kBan},
        {0x45, "135792", 0, kOn + kLength + kNumbers + kBan},
        {0x44, "12345", 0, kOn + kBan},
        {0x44, "0123456789", 5909, kOn + kBan},
        {0x44, "xabcdefx", 5909, kOn + kBan},
        {0x44, "9aaaaaa9", 5909, kOn + kBan},
        {0x44, "aaaaab", 0, kOn + kBan},
        {0x47, "a1b2c3d4", 0, kOn + kLength + kWords + kBan},
    };
    for (const Case& c : cases) {
        // Fresh for each row, so no text carries over.
        std::string trace;
        EXPECT_EQ(CheckPasswordRules(wxString::FromUTF8(c.password), c.mode, 32, trace), c.code)
            << "mode " << c.mode << " \"" << c.password << "\"";
        EXPECT_EQ(trace, c.trace) << "mode " << c.mode << " \"" << c.password << "\"";
    }
}

TEST(PasswordRules, LengthBoundFollowsThePasswordLengthWhenChecksAreOff)
{
    std::string trace;
    // With a limit of 4 the refusal is still 32, which shows that 32 is a code and not the limit
    // the table happens to pass.
    EXPECT_EQ(CheckPasswordRules(wxString("1234"), 0, 4, trace), 0);
    EXPECT_EQ(CheckPasswordRules(wxString("12345"), 0, 4, trace), 32);
}

} // namespace
