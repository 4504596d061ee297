// The OCSP HTTP/1.0 client: one POST of a DER request to a responder URL,
// plain or over TLS, and the body of the reply.
#ifndef DIALOGHOST_TOOLKIT_QZCRYPTOCSPHTTP_H
#define DIALOGHOST_TOOLKIT_QZCRYPTOCSPHTTP_H

#include <openssl/ocsp.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

enum QzxUrlScheme { kQzxPlain = 1, kQzxTls = 2 };

struct QzxOcspUrl {
    int scheme = kQzxPlain;
    std::string host;
    int port = 0;
    std::string path;
};

// Splits "http://host:port/path" (scheme optional, any case).
void parseURL(const char* url, QzxOcspUrl& out);

// Limits of one exchange: each of connecting, a send and a receive waits
// at most timeout; a reply longer than maxReply bytes is refused.
constexpr std::chrono::seconds kQzxOcspTimeout{30};
constexpr std::size_t kQzxOcspMaxReply = 1024 * 1024;

// Posts the request and hands over the reply's body in a system allocation
// (released with free; not NUL-terminated). 0, 5001, 5002, 5500 to 5505.
uint32_t qzxCryptSendOCSPRequest(OCSP_REQUEST* request, const char* url, unsigned char** body, std::size_t* length,
                                 int);

#endif
