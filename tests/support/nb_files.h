// Legacy NB credential files made from their element lists: certificate
// files with one or two entries and secure-user files whose key entries are
// encrypted with OpenSSL's two-key triple DES in CBC mode under the SHA-1
// of the pass phrase (key: its first 16 bytes; IV: its last 4 bytes twice).
#ifndef ORVANE_TEST_SUPPORT_NB_FILES_H
#define ORVANE_TEST_SUPPORT_NB_FILES_H

#include <string>
#include <vector>

namespace orvane::test {

// One DER element: tag byte, definite length, contents.
std::string derElement(unsigned char tag, const std::string& contents);

// A certificate file whose entry list holds the certificates (DER), in
// order.
std::string nbCertificateFile(const std::vector<std::string>& certificates);

// The key entry's plain text encrypted as the secure-user file holds it;
// the plain text is padded with zero bytes to whole blocks.
std::string nbEncryptKey(const std::string& plain, const std::string& passPhrase);

// A secure-user file whose key list holds one entry per encrypted key (see
// nbEncryptKey; the plain text is SEQUENCE { INTEGER, INTEGER, INTEGER p,
// INTEGER q, ... } of an RSA key), in order.
std::string nbSecureUserFile(const std::vector<std::string>& encryptedKeys);

} // namespace orvane::test

#endif
