#include "AgentClient.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <stdexcept>

#include "AgentTestSupport.h"

namespace orvane::bench {
namespace {

// Everything the agent sends until it closes the connection.
std::string readToEnd(SSL* ssl)
{
    std::string received;
    char buffer[16384];
    for (;;) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0)
            return received;
        received.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

AgentClient::AgentClient(const std::string& caFile, bool resumption)
    : ctx_(SSL_CTX_new(TLS_client_method())), resumption_(resumption)
{
    if (!ctx_ || SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx_.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_load_verify_locations(ctx_.get(), caFile.c_str(), nullptr) != 1)
        throw std::runtime_error("cannot make the TLS client context with " + caFile);
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    // The client keeps its one session itself (see finish), not in a cache.
    SSL_CTX_set_session_cache_mode(ctx_.get(), SSL_SESS_CACHE_OFF);
    if (!resumption_)
        SSL_CTX_set_options(ctx_.get(), SSL_OP_NO_TICKET);
}

SslPtr AgentClient::connect()
{
    UniqueFd socket = orvane::test::connectToAgent();
    if (!socket.valid())
        throw std::runtime_error("the agent refuses connections on 127.0.0.1:45500");
    // A stuck agent fails the run instead of hanging it.
    timeval limit{10, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // As a browser does: the request follows a resumed handshake's last
    // flight at once instead of waiting for the agent's delayed
    // acknowledgement of it (Nagle's algorithm, some 40 ms).
    const int on = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SslPtr ssl(SSL_new(ctx_.get()));
    if (!ssl || SSL_set1_host(ssl.get(), "127.0.0.1") != 1 || SSL_set_fd(ssl.get(), socket.get()) != 1)
        throw std::runtime_error("cannot make a TLS session");
    // The session closes the socket when it goes.
    BIO_set_close(SSL_get_rbio(ssl.get()), BIO_CLOSE);
    socket.release();
    if (resumption_ && session_ && SSL_set_session(ssl.get(), session_.get()) != 1)
        throw std::runtime_error("cannot offer the kept TLS session");
    if (SSL_connect(ssl.get()) != 1)
        throw std::runtime_error("TLS handshake with the agent failed");
    lastResumed_ = SSL_session_reused(ssl.get()) == 1;
    // A copy of a new session, kept as it came out of the handshake: how the
    // connection ends later cannot spoil it (the agent may reset a connection
    // whose close alert it leaves unread).
    if (resumption_ && !lastResumed_)
        session_.reset(SSL_SESSION_dup(SSL_get0_session(ssl.get())));
    return ssl;
}

void AgentClient::finish(SSL* ssl)
{
    SSL_shutdown(ssl);
    readToEnd(ssl);
}

void AgentClient::handshake()
{
    const SslPtr ssl = connect();
    finish(ssl.get());
}

std::string AgentClient::post(const std::string& form)
{
    const SslPtr ssl = connect();
    const std::string request = orvane::test::formPost(form);
    if (SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size()))
        throw std::runtime_error("cannot send the request");
    const orvane::test::Answer answer = orvane::test::splitAnswer(readToEnd(ssl.get()));
    finish(ssl.get());
    if (!answer.complete)
        throw std::runtime_error("incomplete answer: " + answer.head);
    return answer.body;
}

} // namespace orvane::bench
