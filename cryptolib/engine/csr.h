/* Certificate requests made on the token and the import of the issued
 * certificate next to its key.
 *
 * Conventions as in engine.h: engine codes and the engine error pair. Both
 * work on the selected token after login. */
#ifndef ORVANE_ZELA_ENGINE_CSR_H
#define ORVANE_ZELA_ENGINE_CSR_H

#ifdef __cplusplus
extern "C" {
#endif

/* Room of the two texts mkreq writes. */
enum { ZELA_REQUEST_ROOM = 2048, ZELA_CHECK_ROOM = 30 };

/* With newKey set, an RSA key pair of bits (1024 or 2048) is generated on
 * the token for usage (1 signing, any other key encipherment) under a
 * random label, and a PKCS#10 request (SHA-256 with RSA, signed on the
 * token) with the subject CN=commonName (1 to 50 characters) is made for
 * it. On success outRequest (room ZELA_REQUEST_ROOM) gets the base64 DER of
 * the request and outCheck (room ZELA_CHECK_ROOM) the base64 of the last 8
 * bytes of the key's value; on failure both are left alone. Without newKey
 * there is no key to make the request for: 0x8002. A key pair generated
 * before a later step failed stays on the token.
 * 0, 0x9024, 0x9022, 0x9030 or 0x8002. */
int mkreq(int usage, int bits, int newKey, const char *commonName, char *outRequest, char *outCheck);

/* Stores a base64 certificate, or the end-entity certificate of a base64
 * PKCS#7 chain, on the token under the label of the private key with the
 * same modulus. second: when longer than 3 characters, the base64 of 8
 * bytes appended to the stored value. 0 stored; 0x9022, 0x9024, 0x9023 or
 * 0x8002 before storing; 0x9031, 0x9052 or 0x9053 when the module refused. */
int store_certificate(const char *base64Cert, const char *second);

#ifdef __cplusplus
}

#include <openssl/crypto.h>

#include <vector>

#include "p11/p11.h"

namespace zela {

// The DER of an OpenSSL object through its i2d function; empty on failure.
template <class Object>
std::vector<unsigned char> derOf(const Object *object, int (*encode)(const Object *, unsigned char **))
{
    unsigned char *der = nullptr;
    const int length = encode(object, &der);
    if (length <= 0)
        return {};
    std::vector<unsigned char> bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

} // namespace zela
#endif

#endif
