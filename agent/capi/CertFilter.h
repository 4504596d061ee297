#pragma once
// The certificate filter of the signer choice and the small text and time
// helpers of the PFX back-end.
//
// A filter is a row of groups, each between two "//" marks; a group is a
// list of items separated by ","; the filter matches when one group has all
// its items matching. An item "S_<name>=<value>" tests the subject, one
// "I_<name>=<value>" the issuer; an item with any other first letter is
// ignored. A CN item matches when its value is part of the certificate's
// CN; every other item must equal one of the name's entries. Items and
// entries are compared in upper case (ASCII letters).
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/x509.h>

namespace certfilter {

// The entries of a name, each "<short name>=<value>" with the value in
// UTF-8 and its ASCII letters upper-cased.
std::vector<std::string> nameItems(const X509_NAME* name);

// One item of a group (prefix and all) against the subject and issuer
// entries of a certificate.
bool itemMatches(const std::string& item, const std::vector<std::string>& subject,
                 const std::vector<std::string>& issuer);

// One group's items against the certificate; no certificate: no match.
bool checkCertFilter(const X509* cert, const std::vector<std::string>& items);

// True when some group of the filter matches the certificate.
bool filterMatches(const X509* cert, const std::string& filter);

// The pieces of `text` between the delimiter characters, empty pieces
// skipped, ASCII letters upper-cased.
std::vector<std::string> getFilters(const std::string& text, const std::string& delimiters);

// Upper-case hexadecimal of the bytes of `text`, two digits a byte.
std::string tohex(const std::string& text);

// `text` with every "\X" followed by two hexadecimal digits replaced by the
// byte they stand for; other text unchanged.
std::string decodeEscapes(const std::string& text);

// Every occurrence of `what` replaced by the decimal digits of `value`.
std::string replace_char(const std::string& text, const std::string& what, int value);

// The text without line feeds, PEM certificate markers and blanks.
std::string myBase64Cert(const std::string& text);

// Base64 of the SHA-1 digest of the DER certificate given in Base64; empty
// when the text does not decode.
std::string CertFinger(const std::string& base64Cert);

// A certificate time as seconds since the epoch (UTC).
std::optional<std::time_t> ASN1_getTime(const ASN1_TIME* time);

// "YYYYMMDDhhmmss" of a moment in UTC+8, the zone of the library's
// validity texts.
std::string taipeiTimeText(std::time_t moment);

// True when `text` is 14 decimal digits.
bool isTimeText(const std::string& text);

// 0 when the reference lies within notBefore and notAfter (both ends
// included), 5012 before, 5011 after. All three are 14-digit texts.
int checkValidity(const std::string& notBefore, const std::string& notAfter, const std::string& reference);

// A date template with "YYYY", "MM", "DD", "hh", "mm" and "ss" replaced by
// the parts of a moment in local time, without leading zeros.
std::string fillDateTemplate(const std::string& dateTemplate, std::time_t moment);

} // namespace certfilter
