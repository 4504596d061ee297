// Certificate texts as the engine keeps them, and the conversions behind the
// exported parsers.
#ifndef ORVANE_ZELA_ENGINE_CERT_TEXT_H
#define ORVANE_ZELA_ENGINE_CERT_TEXT_H

#include <openssl/x509.h>

#include <cstddef>
#include <ctime>
#include <string>

#include "engine/certs.h"
#include "zela_codes.h"

namespace zela {

constexpr std::size_t kNameRoom = 4096; // a name text
constexpr std::size_t kCommonNameRoom = 512;
constexpr std::size_t kCertDerRoom = 4096; // a decoded certificate

// The texts of one certificate.
struct CertFields {
    int version = 0;
    std::string base64; // DER in base64 (token certificates only)
    std::string subject;
    std::string issuer;
    std::string serial;
    std::string notBefore;
    std::string notAfter;
    std::string publicKey;
    std::string commonName;
};

// Token certificates show their serial with the "00" that DER puts before a
// first byte with the high bit set; certificate texts show it without.
enum class SerialForm { kWithSignByte, kMagnitude };

// The texts of cert (not null); diz, when given, is emptied and gets the
// certificate's attributes.
CertFields certFields(X509 *cert, SerialForm serialForm, bool withBase64, DIZ_DSA_st *diz);

// parserX509 and parserX59 into a record: engine code; out is written only
// on success.
int parseCertObject(X509 *cert, CertFields &out, DIZ_DSA_st *diz);
int parseCertText(const char *base64Cert, CertFields &out, DIZ_DSA_st *diz);

// Name texts: "SN=value" joined by "," (the token's texts), or each entry
// as "/SN=value" (the PFX library's). Values as stored, without escaping.
enum class NameForm { kCommaJoined, kSlashPrefixed };
// The slash form, at most 4095 bytes: an entry that does not fit ends it.
std::string slashNameText(const X509_NAME *name);

// Base64 of the certificate's DER; empty for a null certificate.
std::string certBase64(X509 *cert);
// The certificate of a base64 DER text, or null.
X509 *certFromBase64(const char *text);

// Base64 SHA-1 fingerprint of a base64 DER text: engine code.
int fingerprint(const char *base64Cert, std::string &out);

// 14 digits (YYYYMMDDhhmmss) of a time value broken down as UTC.
std::string dateText(std::time_t value);

// The HiCertMap row of a certificate type identifier.
struct HiCertRow {
    const char *oid;
    const char *caName;
    const char *subjectTypeDiz;
    const char *subjectTypeEng;
};
const HiCertRow *hiCertRow(const char *oid);

} // namespace zela

#endif
