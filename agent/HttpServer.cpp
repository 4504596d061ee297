#include "HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <openssl/pem.h>

#include "CommonUtility.h"
#include "HttpRequestParser.h"
#include "platform/MainThread.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kListenBacklog = 10;
constexpr const char* kCertificateSetting = "server.crt";
constexpr const char* kKeySetting = "server.key";
constexpr const char* kAllowedOriginsSetting = "allowed-origins";

sockaddr_in loopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void initTlsLibrary() {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

// A key file that asks for a pass phrase is refused rather than prompted for.
int noPassphrase(char*, int, int, void*) { return 0; }

X509Ptr readCertificate(const std::string& path) {
    BioPtr file(BIO_new_file(path.c_str(), "r"));
    return X509Ptr(file ? PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr) : nullptr);
}

EvpPkeyPtr readRsaKey(const std::string& path) {
    BioPtr file(BIO_new_file(path.c_str(), "r"));
    EvpPkeyPtr key(file ? PEM_read_bio_PrivateKey(file.get(), nullptr, noPassphrase, nullptr) : nullptr);
    if (key && !EVP_PKEY_is_a(key.get(), "RSA"))
        key.reset();
    return key;
}

std::vector<std::string> readAllowedOrigins() {
    return platform::readSettingLines(kAllowedOriginsSetting).value_or(std::vector<std::string>());
}

} // namespace

// Accepted connections that have not sent anything yet, oldest first.
class HttpServer::PendingConnections {
public:
    explicit PendingConnections(std::chrono::milliseconds silentLimit) : silentLimit_(silentLimit) {}

    void add(UniqueFd fd) { connections_.push_back({std::move(fd), Clock::now()}); }
    std::size_t size() const { return connections_.size(); }
    int fdAt(std::size_t index) const { return connections_[index].fd.get(); }
    void closeAt(std::size_t index) { connections_[index].fd.reset(); }

    // Closes the connections that stayed silent too long, drops closed ones.
    void prune() {
        const Clock::time_point now = Clock::now();
        for (Connection& connection : connections_)
            if (now - connection.acceptedAt >= silentLimit_)
                connection.fd.reset();
        connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                          [](const Connection& connection) { return !connection.fd.valid(); }),
                           connections_.end());
    }

    // Milliseconds until the oldest connection reaches the silence limit;
    // -1 (no limit) when there is none.
    int pollTimeout() const {
        if (connections_.empty())
            return -1;
        const auto left = connections_.front().acceptedAt + silentLimit_ - Clock::now();
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        return static_cast<int>(std::max<long long>(ms, 0));
    }

private:
    struct Connection {
        UniqueFd fd;
        Clock::time_point acceptedAt;
    };
    std::chrono::milliseconds silentLimit_;
    std::vector<Connection> connections_;
};

HttpServer::HttpServer(const HttpServerLimits& limits)
    : allowedOrigins_(readAllowedOrigins()), limits_(limits) {}

HttpServer::~HttpServer() = default;

void HttpServer::startServer() {
    // A failed poll() closes every socket and starts over; anything else that
    // fails ends the server.
    while (std::optional<Listener> listener = startListening())
        serveConnections(listener->ctx.get(), listener->socket.get());
}

std::optional<HttpServer::Listener> HttpServer::startListening() {
    debug("begin startServer()");
    initTlsLibrary();
    if (detectPortInUsed(kPort)) {
        debug("執行 detectPort(" + std::to_string(kPort) + ") 失敗(使用中)");
        return std::nullopt;
    }
    Listener listener{initServerCtx(), UniqueFd()};
    if (!listener.ctx) {
        debug("執行 SSL_CTX_new() 失敗");
        std::_Exit(EXIT_FAILURE);
    }
    if (!loadCertificate(listener.ctx.get())) {
        debug("執行 loadCertificate() 失敗");
        return std::nullopt;
    }
    listener.socket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.socket.valid()) {
        debug("執行 socket() 失敗");
        return std::nullopt;
    }
    // SO_REUSEPORT is left out: on Linux it would let another process bind
    // the same port and receive part of the connections.
    const int on = 1;
    ::setsockopt(listener.socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopbackAddress(kPort);
    if (::bind(listener.socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        debug("執行 bind(" + std::to_string(kPort) + ") 失敗, err=" + std::to_string(error));
        return std::nullopt;
    }
    if (::listen(listener.socket.get(), kListenBacklog) != 0) {
        debug("執行 listen() 失敗");
        return std::nullopt;
    }
    debug("資料接收及處理程序已啟動, port=" + std::to_string(kPort));
    std::signal(SIGPIPE, SIG_IGN);
    return listener;
}

void HttpServer::serveConnections(SSL_CTX* ctx, int listenFd) {
    PendingConnections pending(limits_.silentConnection);
    for (;;) {
        pending.prune();
        std::vector<pollfd> watched{{listenFd, POLLIN, 0}};
        for (std::size_t i = 0; i < pending.size(); ++i)
            watched.push_back({pending.fdAt(i), POLLIN, 0});
        const int ready = ::poll(watched.data(), watched.size(), pending.pollTimeout());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            debug("socket 內容 select() 失敗");
            debug("結束資料接收及處理程序");
            return;
        }
        if (watched[0].revents != 0 && !acceptConnection(listenFd, pending))
            continue;
        // Connections accepted just now come up in a later pass.
        for (std::size_t i = 1; i < watched.size(); ++i) {
            if (watched[i].revents == 0)
                continue;
            // A connection that got no TLS session stays for the next pass.
            if (serveConnection(ctx, watched[i].fd))
                pending.closeAt(i - 1);
        }
    }
}

bool HttpServer::acceptConnection(int listenFd, PendingConnections& pending) {
    // Accepted sockets are non-blocking: every wait on them is a poll() with
    // the connection's time-out (see TlsSession).
    UniqueFd fd(::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) {
        debug("socket 內容 accept() 失敗（通訊異常)");
        return false;
    }
    pending.add(std::move(fd));
    return true;
}

bool HttpServer::serveConnection(SSL_CTX* ctx, int fd) {
    SslPtr ssl(SSL_new(ctx));
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1)
        return false;
    // The main thread serves the request while this thread waits for it.
    SSL* session = ssl.get();
    platform::performOnMainThread([this, session] { doProcessHTTPClientRequest(session); }, true);
    return true;
}

bool HttpServer::detectPortInUsed(int port) {
    UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe.valid())
        return false;
    const sockaddr_in address = loopbackAddress(port);
    return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

SslCtxPtr HttpServer::initServerCtx() {
    initTlsLibrary();
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION) != 1)
        return nullptr;
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_AUTO_RETRY);
    return ctx;
}

bool HttpServer::loadCertificate(SSL_CTX* ctx) {
    const X509Ptr certificate = readCertificate(platform::settingPath(kCertificateSetting));
    if (!certificate || SSL_CTX_use_certificate(ctx, certificate.get()) != 1) {
        debug("執行 SSL_CTX_use_certificate() 失敗");
        return false;
    }
    // Installing the key also checks that it belongs to the certificate.
    const EvpPkeyPtr key = readRsaKey(platform::settingPath(kKeySetting));
    if (!key || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) {
        debug("執行 SSL_CTX_use_RSAPrivateKey() 失敗");
        return false;
    }
    debug("執行 loadCertificate() 成功");
    return true;
}

void HttpServer::doProcessHTTPClientRequest(SSL* ssl) { processHTTPClientRequest(ssl); }

void HttpServer::debug(const std::string& message) const { platform::postDebugMsg("BasicAgent", message); }

void HttpServer::setLanguage(int lang) { language = lang; }

HttpServer::Workers& HttpServer::getWorkers() { return workers; }

const WorkerObject* HttpServer::workerInService() const { return workerInService_; }

std::optional<std::string> HttpServer::urlDecode(const std::string& text) { return httpreq::percentDecode(text); }

std::string HttpServer::urlEncode(const std::string& text) {
    static const std::string hostAllowed =
        "!$&'()*+,-.0123456789:;=ABCDEFGHIJKLMNOPQRSTUVWXYZ[]_abcdefghijklmnopqrstuvwxyz~";
    std::string encoded;
    for (const char c : text) {
        if (hostAllowed.find(c) != std::string::npos) {
            encoded += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%' + hexEncode(&byte, 1);
        }
    }
    return encoded;
}

std::string HttpServer::hexEncode(const unsigned char* bytes, std::size_t dataSize) {
    return CommonUtility::hexEncode(bytes, dataSize);
}
