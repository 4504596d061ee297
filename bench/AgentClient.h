#pragma once
// A page's HTTPS client for the agent on 127.0.0.1:45500, with OpenSSL in
// this process so that what is timed is the agent's work and the TLS
// handshake, not a program started per request. Every call is a new TCP
// connection with a TLS 1.2 handshake, as the agent serves one request per
// connection. With resumption on, the client keeps the session of its last
// connection and offers it on the next one, as a browser does; the agent
// then answers with an abbreviated handshake.
#include <openssl/ssl.h>

#include <string>

#include "OpenSslPtr.h"
#include "orvane/OpenSslPtr.h"

namespace orvane::bench {

class AgentClient {
public:
    // caFile: the authority that issued the agent's certificate.
    AgentClient(const std::string& caFile, bool resumption);

    // The next connection makes a full handshake.
    void forgetSession() { session_.reset(); }
    // Whether the last connection resumed a session.
    bool lastResumed() const { return lastResumed_; }

    // One handshake and nothing else: the client closes at once and waits
    // until the agent has closed its end too.
    void handshake();

    // The body of the agent's answer to a POST of the form from the allowed
    // origin.
    std::string post(const std::string& form);

private:
    SslPtr connect();
    // Sends the close alert and reads until the agent has closed too.
    void finish(SSL* ssl);

    SslCtxPtr ctx_;
    bool resumption_;
    OsslPtr<SSL_SESSION, SSL_SESSION_free> session_;
    bool lastResumed_ = false;
};

} // namespace orvane::bench
