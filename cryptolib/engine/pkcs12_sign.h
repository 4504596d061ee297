// Signing and the session key with the opened PKCS#12 file's key (token
// type 1). Each gives an engine code and, on success, the base64 text.
#ifndef ORVANE_ZELA_ENGINE_PKCS12_SIGN_H
#define ORVANE_ZELA_ENGINE_PKCS12_SIGN_H

#include <string>

namespace zela {

// Whether a PKCS#12 file stands in for the token.
bool pkcs12StandsIn();

// PKCS#7 SignedData (SHA-256, the file's certificate), attached unless
// detached; certOut gets the certificate's base64 when asked for.
int pkcs12SignPkcs7(const unsigned char *data, int length, bool detached, std::string &out,
                    std::string *certOut = nullptr);
// PKCS#1 v1.5 over the SHA-256 of the data.
int pkcs12SignPkcs1(const unsigned char *data, int length, std::string &out);
// PKCS#1 v1.5 over a digest: SHA-1 for 20 bytes, SHA-256 for any other length.
int pkcs12SignDigest(const unsigned char *digest, int length, std::string &out);
// Base64 of the file's certificate: 0 or 0x806D.
int pkcs12Cert(std::string &out);

} // namespace zela

#endif
