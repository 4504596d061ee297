// The OCSP client: BSD sockets, OpenSSL's TLS client for "https://", and a
// reply read until the server closes the connection. Every step is bounded
// in time and the reply in size, so a responder can neither hang the caller
// nor exhaust its memory, and a closed connection never raises SIGPIPE.
#include "toolkit/QZCryptOcspHttp.h"
#include "toolkit/QZXCryptInternal.h"

#include "orvane/OpenSslPtr.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <vector>

namespace {

using SslContextPtr = orvane::OsslPtr<SSL_CTX, SSL_CTX_free>;
using SslPtr = orvane::OsslPtr<SSL, SSL_free>;

constexpr std::size_t kFirstReply = 2048;
constexpr std::size_t kChunk = 1024;
constexpr std::size_t kStackArea = 4096;
constexpr int kMaxPort = 65535;

#define QZX_OCSP_REQUEST_HEADER                                                     \
    "POST %s HTTP/1.0\r\nHost: %s:%d\r\nContent-Type: application/ocsp-request\r\n" \
    "Content-Length: %d\r\n\r\n"

// One open connection: the socket is closed once, after the TLS layer (if
// any) has sent its close-notify.
struct Connection {
    int socket = -1;
    SslContextPtr context;
    SslPtr ssl;
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();
};

// Blocks SIGPIPE on the calling thread while alive; a SIGPIPE raised
// meanwhile by a write to a closed socket is taken off the thread again.
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeGuard()
    {
        if (!wasPending_) {
            const timespec none{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t pipe_;
    sigset_t old_;
    bool wasPending_ = false;
};

Connection::~Connection()
{
    if (ssl) {
        SigpipeGuard guard;
        SSL_shutdown(ssl.get());
    }
    ssl.reset();
    context.reset();
    if (socket >= 0)
        close(socket);
    ERR_clear_error();
}

// A byte that must not reach the request line or the Host header.
bool unsafeText(const std::string& text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F)
            return true;
    }
    return false;
}

void setTimeouts(int socket)
{
    const timeval limit{static_cast<time_t>(kQzxOcspTimeout.count()), 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// connect() bounded by the time limit: 0 connected, else the errno.
int connectWithin(int socket, const sockaddr* address, socklen_t length)
{
    const timeval limit{static_cast<time_t>(kQzxOcspTimeout.count()), 0};
    // SO_SNDTIMEO bounds a blocking connect() on Linux as well.
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    while (connect(socket, address, length) != 0) {
        if (errno != EINTR)
            return errno;
        // An interrupted connect goes on in the background; wait for it.
        pollfd entry{socket, POLLOUT, 0};
        const int ready = poll(&entry, 1, static_cast<int>(kQzxOcspTimeout.count() * 1000));
        if (ready <= 0)
            return ready == 0 ? ETIMEDOUT : errno;
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size);
        return error;
    }
    return 0;
}

uint32_t doconnect(const std::string& host, int port, int* out)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return QZX_RESOLVE;
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return QZX_SOCKET;
    if (connectWithin(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(socket);
        return QZX_CONNECT;
    }
    setTimeouts(socket);
    *out = socket;
    return QZX_OK;
}

// The TLS client over the connected socket: the server's chain against the
// default trusted certificates, its name against the URL's host.
uint32_t startTls(Connection& connection, const std::string& host)
{
    OPENSSL_init_ssl(0, nullptr);
    connection.context.reset(SSL_CTX_new(TLS_client_method()));
    if (!connection.context)
        return QZX_NO_MEMORY;
    SSL_CTX* context = connection.context.get();
    SSL_CTX_set_cipher_list(context, "DEFAULT");
    SSL_CTX_set_default_verify_paths(context);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // HTTP/1.0 replies end when the connection does, close-notify or not.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    connection.ssl.reset(SSL_new(context));
    BIO* stream = BIO_new_socket(connection.socket, BIO_NOCLOSE);
    if (!connection.ssl || stream == nullptr) {
        BIO_free(stream);
        return QZX_NO_MEMORY;
    }
    SSL* ssl = connection.ssl.get();
    SSL_set_bio(ssl, stream, stream);
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1)
        return QZX_NO_MEMORY;
    SSL_set_connect_state(ssl);
    return QZX_OK;
}

// The peer has gone: an orderly end of the TLS session, or the socket
// reporting a closed or reset connection.
bool peerClosed(int sslError, int systemError)
{
    if (sslError == SSL_ERROR_ZERO_RETURN)
        return true;
    return systemError == EPIPE || systemError == ECONNRESET || (sslError == SSL_ERROR_SYSCALL && systemError == 0);
}

uint32_t sendn(Connection& connection, bool tls, const unsigned char* bytes, std::size_t length)
{
    while (length > 0) {
        const int piece = static_cast<int>(std::min<std::size_t>(length, 1U << 30));
        long written = 0;
        int sslError = SSL_ERROR_NONE;
        errno = 0;
        if (tls) {
            SigpipeGuard guard;
            written = SSL_write(connection.ssl.get(), bytes, piece);
            if (written <= 0)
                sslError = SSL_get_error(connection.ssl.get(), static_cast<int>(written));
        } else {
            written = send(connection.socket, bytes, static_cast<std::size_t>(piece), MSG_NOSIGNAL);
        }
        if (written > 0) {
            bytes += written;
            length -= static_cast<std::size_t>(written);
            continue;
        }
        const int systemError = errno;
        if (!tls && written < 0 && systemError == EINTR)
            continue;
        // EAGAIN here means the send time limit ran out: a failure.
        if (written == 0 && !tls)
            return QZX_PEER_CLOSED;
        return peerClosed(sslError, systemError) ? QZX_PEER_CLOSED : QZX_SEND;
    }
    return QZX_OK;
}

// A work area on the stack when the size fits, else on the heap.
class WorkArea {
public:
    explicit WorkArea(std::size_t size)
    {
        if (size > kStackArea - 1)
            heap_.resize(size);
    }
    unsigned char* data() { return heap_.empty() ? stack_ : heap_.data(); }

private:
    unsigned char stack_[kStackArea];
    std::vector<unsigned char> heap_;
};

uint32_t postocsp(Connection& connection, bool tls, const QzxOcspUrl& url, OCSP_REQUEST* request)
{
    const int derLength = i2d_OCSP_REQUEST(request, nullptr);
    if (derLength <= 0)
        return QZX_GENERAL;
    WorkArea der(static_cast<std::size_t>(derLength));
    unsigned char* cursor = der.data();
    i2d_OCSP_REQUEST(request, &cursor);
    const int headerLength =
        std::snprintf(nullptr, 0, QZX_OCSP_REQUEST_HEADER, url.path.c_str(), url.host.c_str(), url.port, derLength);
    if (headerLength <= 0)
        return QZX_GENERAL;
    const std::size_t total = static_cast<std::size_t>(headerLength) + static_cast<std::size_t>(derLength);
    WorkArea message(total + 1);
    std::snprintf(reinterpret_cast<char*>(message.data()), static_cast<std::size_t>(headerLength) + 1,
                  QZX_OCSP_REQUEST_HEADER, url.path.c_str(), url.host.c_str(), url.port, derLength);
    std::memcpy(message.data() + headerLength, der.data(), static_cast<std::size_t>(derLength));
    return sendn(connection, tls, message.data(), total);
}

// One read into chunk: the count, 0 once the server has closed, or -1 on a
// failure (the receive time limit running out included).
long readChunk(Connection& connection, bool tls, unsigned char* chunk)
{
    for (;;) {
        if (tls) {
            const int got = SSL_read(connection.ssl.get(), chunk, static_cast<int>(kChunk));
            if (got > 0)
                return got;
            const int error = SSL_get_error(connection.ssl.get(), got);
            return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
        }
        const ssize_t got = recv(connection.socket, chunk, kChunk, 0);
        if (got >= 0)
            return got;
        if (errno != EINTR)
            return -1;
    }
}

struct FreeRelease {
    void operator()(unsigned char* block) const noexcept { std::free(block); }
};
using SystemBuffer = std::unique_ptr<unsigned char, FreeRelease>;

uint32_t getresponse(Connection& connection, bool tls, unsigned char** body, std::size_t* bodyLength)
{
    std::size_t capacity = kFirstReply;
    SystemBuffer buffer(static_cast<unsigned char*>(std::malloc(capacity)));
    if (!buffer)
        return QZX_NO_MEMORY;
    std::size_t held = 0;
    unsigned char chunk[kChunk];
    for (;;) {
        const long got = readChunk(connection, tls, chunk);
        if (got == 0)
            break;
        if (got < 0)
            return QZX_RECEIVE;
        const auto count = static_cast<std::size_t>(got);
        if (held + count > kQzxOcspMaxReply)
            return QZX_RECEIVE;
        if (capacity < held + count) {
            while (capacity < held + count)
                capacity *= 2;
            auto* grown = static_cast<unsigned char*>(std::realloc(buffer.get(), capacity));
            if (grown == nullptr)
                return QZX_NO_MEMORY;
            buffer.release();
            buffer.reset(grown);
        }
        std::memcpy(buffer.get() + held, chunk, count);
        held += count;
    }
    static const unsigned char kHeaderEnd[] = {'\r', '\n', '\r', '\n'};
    const void* end = memmem(buffer.get(), held, kHeaderEnd, sizeof kHeaderEnd);
    if (end == nullptr)
        return QZX_GENERAL;
    const std::size_t start = static_cast<std::size_t>(static_cast<const unsigned char*>(end) - buffer.get()) + 4;
    std::memmove(buffer.get(), buffer.get() + start, held - start);
    *bodyLength = held - start;
    *body = buffer.release();
    return QZX_OK;
}

uint32_t exchange(OCSP_REQUEST* request, const QzxOcspUrl& url, unsigned char** body, std::size_t* length)
{
    Connection connection;
    if (const uint32_t result = doconnect(url.host, url.port, &connection.socket))
        return result;
    const bool tls = url.scheme == kQzxTls;
    if (tls) {
        if (const uint32_t result = startTls(connection, url.host))
            return result;
    }
    if (const uint32_t result = postocsp(connection, tls, url, request))
        return result;
    return getresponse(connection, tls, body, length);
}

} // namespace

void parseURL(const char* url, QzxOcspUrl& out)
{
    std::string rest = url;
    out.scheme = kQzxPlain;
    if (strncasecmp(url, "http://", 7) == 0) {
        rest.erase(0, 7);
    } else if (strncasecmp(url, "https://", 8) == 0) {
        out.scheme = kQzxTls;
        rest.erase(0, 8);
    }
    const std::size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    out.path = slash == std::string::npos ? "/" : rest.substr(slash);
    const std::size_t colon = authority.find(':');
    if (colon == std::string::npos) {
        out.host = authority;
        out.port = out.scheme == kQzxTls ? 443 : 80;
        return;
    }
    out.host = authority.substr(0, colon);
    int port = 0;
    for (std::size_t at = colon + 1; at < authority.size() && authority[at] >= '0' && authority[at] <= '9'; ++at) {
        // A number past the largest port stays past it without overflowing.
        if (port <= kMaxPort)
            port = port * 10 + (authority[at] - '0');
    }
    out.port = port;
}

uint32_t qzxCryptSendOCSPRequest(OCSP_REQUEST* request, const char* url, unsigned char** body, std::size_t* length, int)
{
    if (request == nullptr || url == nullptr || body == nullptr || length == nullptr)
        return QZX_BAD_ARGUMENT;
    return qzxGuarded([&]() -> uint32_t {
        QzxOcspUrl parts;
        parseURL(url, parts);
        // Text that would end the request line or a header early is refused.
        if (unsafeText(parts.host) || unsafeText(parts.path))
            return QZX_GENERAL;
        if (parts.port > kMaxPort)
            return QZX_CONNECT;
        return exchange(request, parts, body, length);
    });
}
