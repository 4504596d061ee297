#include "engine/msg_util.h"

#include "base64.h"

#include <openssl/crypto.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace zela {

Decoded decodeBase64(const char *text, std::size_t room, Bytes &out)
{
    const std::size_t length = std::strlen(text);
    if (length > INT_MAX)
        return Decoded::kTooLarge;
    const auto *source = reinterpret_cast<const unsigned char *>(text);
    const int sourceLength = static_cast<int>(length);
    // A first call with no room tells the room needed (or finds the text
    // empty, which leaves the count at 0).
    int needed = 0;
    const int sized = base64_decode(nullptr, &needed, source, sourceLength);
    if (sized == BASE64_INVALID_CHARACTER)
        return Decoded::kInvalid;
    Bytes bytes(static_cast<std::size_t>(needed));
    int written = needed;
    if (needed > 0 && base64_decode(bytes.data(), &written, source, sourceLength) != 0)
        return Decoded::kInvalid;
    bytes.resize(static_cast<std::size_t>(written));
    if (bytes.size() > room)
        return Decoded::kTooLarge;
    out = std::move(bytes);
    return Decoded::kOk;
}

Bytes serialDer(const ASN1_INTEGER *serial)
{
    unsigned char *der = nullptr;
    const int length = i2d_ASN1_INTEGER(serial, &der);
    if (length <= 0)
        return {};
    Bytes bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

EVP_PKEY *tokenPrivateKey(PKCS11_TOKEN *token, X509 *cert, bool &keyFound)
{
    PKCS11_KEY *record = PKCS11_find_by_X509Cert(token, cert, 1);
    keyFound = record != nullptr;
    return keyFound ? PKCS11_get_private_key(record) : nullptr;
}

bool readAll(BIO *bio, Bytes &out)
{
    unsigned char chunk[4096];
    int n = 0;
    while ((n = BIO_read(bio, chunk, sizeof chunk)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    // An empty memory source ends with -1 and a retry; only a failure
    // without one is a read error.
    return n == 0 || BIO_should_retry(bio);
}

unsigned char *newBytes(const Bytes &bytes, std::size_t zeros)
{
    auto *copy = static_cast<unsigned char *>(std::calloc(bytes.size() + zeros, 1));
    if (copy != nullptr && !bytes.empty())
        std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

} // namespace zela
