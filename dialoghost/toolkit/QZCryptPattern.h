// The pattern language callers use to name the certificates they accept
// (subject or issuer attributes and serial numbers), and the builders of an
// X.509 name and of a general-name list from text.
//
// A name pattern is lines "key=value" separated by "\n"; every line must
// hold. "SN" holds when the serial number is one of a ";" separated list of
// hexadecimal serials, "SN!" when it is none of them; "E" stands for
// "Email"; any other key names an attribute type, and the name must hold an
// attribute of that type whose stored value equals the line's value (with
// kQzxPrefixMatch: begins with it).
#ifndef DIALOGHOST_TOOLKIT_QZCRYPTPATTERN_H
#define DIALOGHOST_TOOLKIT_QZCRYPTPATTERN_H

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstddef>

constexpr int kQzxPrefixMatch = 0x80000;

// 0 the pattern matches, 1 a line does not hold, -1 the pattern is
// malformed. The subject form examines the subject name, the issuer form
// the issuer name; serial lines always look at the certificate's serial.
int qzxCrypt_ValidateCertSubject(X509* certificate, const char* pattern, int flags);
int qzxCrypt_ValidateCertIssuer(X509* certificate, const char* pattern, int flags);

// 0 when an entry of the ";" separated hexadecimal list equals the
// certificate's serial number, else 1.
int qzxCrypt_ValidateCertSerialNumber(X509* certificate, const char* serials);

// Hexadecimal text (white space around it dropped; an odd digit count makes
// the first digit a byte of its own) into out. On entry *capacity is out's
// size, on success the byte count. 0, or -1 for a bad digit or too little
// room.
int getHexValue(const char* text, std::size_t length, unsigned char* out, std::size_t* capacity);

// A new name with one attribute per "key=value" line ("E": Email, "DN" and
// "dn": dnQualifier), values as UTF-8; NULL when a line is malformed.
X509_NAME* qzxCrypt_GetX509Name(const char* text);

// A new general-name list from tab separated "key=value" items (URI,
// Email/E, DNS, DirName, IP Address, Registered ID, msUPN); NULL when an
// item is malformed or has another key.
GENERAL_NAMES* qzxCrypt_GetGeneralName(const char* text);

#endif
