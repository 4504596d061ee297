#include "AgentClient.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <stdexcept>

#include "AgentTestSupport.h"

namespace orvane::bench {
namespace {

// Everything the agent sends until it closes the connection.
std::string readToEnd(SSL* ssl) {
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

AgentClient::AgentClient(const std::string& caFile) : ctx_(SSL_CTX_new(TLS_client_method())) {
    if (!ctx_ || SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx_.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_load_verify_locations(ctx_.get(), caFile.c_str(), nullptr) != 1)
        throw std::runtime_error("cannot make the TLS client context with " + caFile);
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_session_cache_mode(ctx_.get(), SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx_.get(), SSL_OP_NO_TICKET);
}

SslPtr AgentClient::connect() {
    UniqueFd socket = agent_test::connectToAgent();
    if (!socket.valid())
        throw std::runtime_error("the agent refuses connections on 127.0.0.1:45500");
    // A stuck agent fails the run instead of hanging it.
    timeval limit{10, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SslPtr ssl(SSL_new(ctx_.get()));
    if (!ssl || SSL_set1_host(ssl.get(), "127.0.0.1") != 1 || SSL_set_fd(ssl.get(), socket.get()) != 1)
        throw std::runtime_error("cannot make a TLS session");
    // The session closes the socket when it goes.
    BIO_set_close(SSL_get_rbio(ssl.get()), BIO_CLOSE);
    socket.release();
    if (SSL_connect(ssl.get()) != 1)
        throw std::runtime_error("TLS handshake with the agent failed");
    return ssl;
}

void AgentClient::handshake() {
    const SslPtr ssl = connect();
    SSL_shutdown(ssl.get());
    readToEnd(ssl.get());
}

std::string AgentClient::post(const std::string& form) {
    const SslPtr ssl = connect();
    const std::string request = agent_test::formPost(form);
    if (SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size()))
        throw std::runtime_error("cannot send the request");
    const agent_test::Answer answer = agent_test::splitAnswer(readToEnd(ssl.get()));
    if (!answer.complete)
        throw std::runtime_error("incomplete answer: " + answer.head);
    return answer.body;
}

} // namespace orvane::bench
