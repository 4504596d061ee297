#pragma once
// The rules a password typed into the password dialog must meet, chosen by
// the rule bits of the dialog's mode.
#include <string>

#include <wx/string.h>

enum PasswordRuleBits {
    QZWX_PASS_FLAG_CHECK_PASSWD = 0x40,
    QZWX_PASS_FLAG_CHECK_PASSWD_LENGTH = 0x01,
    QZWX_PASS_FLAG_CHECK_PASSWD_WORDONLY = 0x02,
    QZWX_PASS_FLAG_CHECK_PASSWD_BANBADPASS = 0x04,
};

// 0 accepted, 32 length, 33 characters, 5909 sequence. The names of the
// rules applied are appended to trace, as the dialog prints them.
int CheckPasswordRules(const wxString& password, int mode, int passwordLength, std::string& trace);
