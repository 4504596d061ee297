#pragma once
// A page's HTTPS client for the agent on 127.0.0.1:45500, with OpenSSL in
// this process so that what is timed is the agent's work and the TLS
// handshake, not a program started per request. Every call is a new TCP
// connection with a full TLS 1.2 handshake (no session resumption), as the
// agent serves one request per connection.
#include <string>

#include "OpenSslPtr.h"

namespace orvane::bench {

class AgentClient {
public:
    // caFile: the authority that issued the agent's certificate.
    explicit AgentClient(const std::string& caFile);

    // One handshake and nothing else: the client closes at once and waits
    // until the agent has closed its end too.
    void handshake();

    // The body of the agent's answer to a POST of the form from the allowed
    // origin.
    std::string post(const std::string& form);

private:
    SslPtr connect();

    SslCtxPtr ctx_;
};

} // namespace orvane::bench
