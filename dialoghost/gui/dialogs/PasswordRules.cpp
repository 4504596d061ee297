/*
 * Tests a password against the rules that the bits of mode select and returns the code of the
 * first one that fails. The order of the tests therefore decides the answer for a password that
 * breaks several. Without QZWX_PASS_FLAG_CHECK_PASSWD the other bits are ignored, only the length
 * is tested and trace stays untouched.
 */
#include "dialogs/PasswordRules.h"

#include "DialogHostCodes.h"

namespace {


bool isDigit(wxUniChar c)
{
    return c >= '0' && c <= '9';
}

bool isAsciiLetterOrDigit(wxUniChar c)
{
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

template <class Predicate>
bool all(const wxString& text, Predicate predicate)
{
    for (wxUniChar c : text)
        if (!predicate(c))
            return false;
    return true;
}

// Six equal characters in a row, or six each one code point above the last.
bool hasWeakRun(const wxString& text)
{
    const std::size_t n = text.length();
    // The test n >= 6 comes first because n - 6 is unsigned and would wrap around for a shorter
    // text.
    for (std::size_t i = 0; n >= 6 && i <= n - 6; ++i) {
        bool equal = true;
        bool ascending = true;
        for (std::size_t k = i + 1; k < i + 6; ++k) {
            const auto previous = text[k - 1].GetValue();
            const auto current = text[k].GetValue();
            equal = equal && current == previous;
            ascending = ascending && current == previous + 1;
        }
        if (equal || ascending)
            return true;
    }
    return false;
}

} // namespace

int CheckPasswordRules(const wxString& password, int mode, int passwordLength, std::string& trace)
{
    const std::size_t n = password.length();
    // passwordLength is an upper limit used on this path only. A negative one counts as 0, and
    // with 0 no password passes.
    if (!(mode & QZWX_PASS_FLAG_CHECK_PASSWD))
        return n == 0 || n > static_cast<std::size_t>(passwordLength < 0 ? 0 : passwordLength)
                   ? dlgcode::kPasswordLengthRule
                   : 0;

    trace += "QZWX_PASS_FLAG_CHECK_PASSWD";
    if (mode & QZWX_PASS_FLAG_CHECK_PASSWD_LENGTH) {
        trace += "QZWX_PASS_FLAG_CHECK_PASSWD_LENGTH\n";
        if (n < 6 || n > 12)
            return dlgcode::kPasswordLengthRule;
    }
    if (mode & QZWX_PASS_FLAG_CHECK_PASSWD_WORDONLY) {
        trace += "QZWX_PASS_FLAG_CHECK_PASSWD_WORDONLY\n";
        if (!all(password, isAsciiLetterOrDigit))
            return dlgcode::kPasswordCharacterRule;
    } else if (mode & QZWX_PASS_FLAG_CHECK_PASSWD_LENGTH) {
        // Digits alone are required when the length bit is set without the WORDONLY bit: mode 0x41
        // accepts 204060 but answers 33 for 20406a.
        trace += "QZWX_PASS_FLAG_CHECK_PASSWD_NUMBERONLY";
        if (!all(password, isDigit))
            return dlgcode::kPasswordCharacterRule;
    }
    if (mode & QZWX_PASS_FLAG_CHECK_PASSWD_BANBADPASS) {
        trace += "QZWX_PASS_FLAG_CHECK_PASSWD_BANBADPASS";
        if (hasWeakRun(password))
            return dlgcode::kPasswordSequenceRule;
        // hasWeakRun misses this one, since the step from 9 to 0 is not ascending.
        if (password.find(wxASCII_STR("567890")) != wxString::npos)
            return dlgcode::kPasswordCharacterRule;
    }
    return 0;
}
