#include "support/loopback_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace orvane::test {
namespace {

constexpr int kReceiveSeconds = 10;

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

int boundSocket(int *port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("socket");
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        close(fd);
        fail("bind");
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// Reads and writes through TLS or the plain socket.
class Channel {
public:
    Channel(int fd, SSL *ssl) : fd_(fd), ssl_(ssl) {}
    long read(char *buffer, int size)
    {
        return ssl_ != nullptr ? SSL_read(ssl_, buffer, size) : recv(fd_, buffer, static_cast<size_t>(size), 0);
    }
    void write(const std::string &bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const long n = ssl_ != nullptr ? SSL_write(ssl_, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                                           : send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<size_t>(n);
        }
    }

private:
    int fd_;
    SSL *ssl_;
};

// The header and as many body bytes as Content-Length names.
std::string readRequest(Channel &channel)
{
    std::string request;
    char buffer[4096];
    for (;;) {
        const size_t headerEnd = request.find("\r\n\r\n");
        if (headerEnd != std::string::npos) {
            size_t bodyLength = 0;
            const size_t field = request.find("Content-Length:");
            if (field != std::string::npos && field < headerEnd)
                bodyLength = std::strtoul(request.c_str() + field + 15, nullptr, 10);
            if (request.size() >= headerEnd + 4 + bodyLength)
                return request;
        }
        const long got = channel.read(buffer, sizeof buffer);
        if (got <= 0)
            return request;
        request.append(buffer, static_cast<size_t>(got));
    }
}

} // namespace

LoopbackServer::LoopbackServer(Handler handler, std::string certPem, std::string keyPem)
    : handler_(std::move(handler)), certPem_(std::move(certPem)), keyPem_(std::move(keyPem))
{
    listener_ = boundSocket(&port_);
    if (listen(listener_, 16) != 0 || pipe2(stopPipe_, O_CLOEXEC) != 0) {
        close(listener_);
        fail("listen");
    }
    thread_ = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer()
{
    const char stop = 1;
    if (::write(stopPipe_[1], &stop, 1) != 1)
        std::abort();
    thread_.join();
    close(listener_);
    close(stopPipe_[0]);
    close(stopPipe_[1]);
}

void LoopbackServer::run()
{
    for (;;) {
        pollfd entries[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(entries, 2, -1) < 0 && errno != EINTR)
            return;
        if (entries[1].revents != 0)
            return;
        if (entries[0].revents == 0)
            continue;
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        serve(connection);
        close(connection);
        ++served_;
    }
}

void LoopbackServer::serve(int connection)
{
    const timeval limit{kReceiveSeconds, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(nullptr, SSL_CTX_free);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, SSL_free);
    if (!certPem_.empty()) {
        context.reset(SSL_CTX_new(TLS_server_method()));
        if (!context || SSL_CTX_use_certificate_chain_file(context.get(), certPem_.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context.get(), keyPem_.c_str(), SSL_FILETYPE_PEM) != 1)
            return;
        ssl.reset(SSL_new(context.get()));
        SSL_set_fd(ssl.get(), connection);
        // A client that refuses the server's certificate ends here.
        if (SSL_accept(ssl.get()) != 1) {
            ERR_clear_error();
            return;
        }
    }
    Channel channel(connection, ssl.get());
    const std::string request = readRequest(channel);
    channel.write(handler_(request));
    if (ssl)
        SSL_shutdown(ssl.get());
    ERR_clear_error();
}

std::string httpBody(const std::string &message)
{
    const size_t end = message.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : message.substr(end + 4);
}

std::string exchangeWith(int port, const std::string &bytes)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        Channel channel(fd, nullptr);
        channel.write(bytes);
        char buffer[4096];
        long got = 0;
        while ((got = channel.read(buffer, sizeof buffer)) > 0)
            reply.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return reply;
}

int closedPort()
{
    int port = 0;
    close(boundSocket(&port));
    return port;
}

} // namespace orvane::test
