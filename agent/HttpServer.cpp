#include "HttpServer.h"

#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <tuple>

#include <openssl/pem.h>

#include "ClientConnection.h"
#include "CommonUtility.h"
#include "HttpRequestParser.h"
#include "LoopbackSocket.h"
#include "platform/MainThread.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kListenBacklog = 10;
// The hand-over signal and the listening socket come first in the poll set.
constexpr std::size_t kFixedWatches = 2;
// Connections accepted in one pass of the loop at most, so that those
// already accepted are not kept waiting by a flood of new ones.
constexpr int kMostAcceptsPerPass = 64;
// How long the listening socket rests after accept ran out of descriptors.
constexpr std::chrono::milliseconds kAcceptPause{100};
// Connections read at once when the limits leave it to the descriptor limit.
constexpr std::size_t kMostConnections = 512;
// A request above this size gives its memory back once answered.
constexpr std::size_t kLargeRequestBytes = 1024 * 1024;
constexpr const char* kCertificateSetting = "server.crt";
constexpr const char* kKeySetting = "server.key";
constexpr const char* kAllowedOriginsSetting = "allowed-origins";

void initTlsLibrary()
{
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

// A key file that asks for a pass phrase is refused rather than prompted for.
int noPassphrase(char*, int, int, void*)
{
    return 0;
}

X509Ptr readCertificate(const std::string& path)
{
    BioPtr file(BIO_new_file(path.c_str(), "r"));
    return X509Ptr(file ? PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr) : nullptr);
}

EvpPkeyPtr readRsaKey(const std::string& path)
{
    BioPtr file(BIO_new_file(path.c_str(), "r"));
    EvpPkeyPtr key(file ? PEM_read_bio_PrivateKey(file.get(), nullptr, noPassphrase, nullptr) : nullptr);
    if (key && !EVP_PKEY_is_a(key.get(), "RSA"))
        key.reset();
    return key;
}

// Tells the server thread through its eventfd (if any) that the main thread
// is done with a handed-over request, when it goes out of scope.
class HandOverSignal {
public:
    explicit HandOverSignal(int eventFd) : eventFd_(eventFd) {}
    ~HandOverSignal()
    {
        if (eventFd_ < 0)
            return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(eventFd_, &one, sizeof one);
    }
    HandOverSignal(const HandOverSignal&) = delete;
    HandOverSignal& operator=(const HandOverSignal&) = delete;

private:
    int eventFd_;
};

// Half the descriptors the process may open (the rest stay for its files,
// libraries and tokens), at most kMostConnections.
std::size_t mostConnections(const HttpServerLimits& limits)
{
    if (limits.connections > 0)
        return limits.connections;
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY)
        return kMostConnections;
    return std::clamp<std::size_t>(static_cast<std::size_t>(descriptors.rlim_cur / 2), 1, kMostConnections);
}

std::vector<std::string> readAllowedOrigins()
{
    return platform::readSettingLines(kAllowedOriginsSetting).value_or(std::vector<std::string>());
}

} // namespace

// The connections of the server thread: those whose request is being read,
// oldest first, and those whose request waits for the main thread, in the
// order they became ready.
class HttpServer::ConnectionSet {
public:
    explicit ConnectionSet(std::size_t most) : most_(most) {}

    std::vector<std::unique_ptr<ClientConnection>>& reading() { return reading_; }
    // At the limit a new connection can still come in by closing one being
    // read; not when every connection has its request read.
    bool canTakeMore() const { return reading_.size() + ready_.size() < most_ || !reading_.empty(); }

    // At the limit one connection being read is closed: the one whose peer
    // has moved it on the least for its age (bytes sent, handshake done), so
    // that clients that trickle a byte now and then cannot push out a page
    // waiting on its handshake or sending its request. A request read in
    // full is kept; when every connection has one, the new one is closed.
    void add(std::unique_ptr<ClientConnection> connection)
    {
        if (reading_.size() + ready_.size() >= most_ && !reading_.empty()) {
            const Clock::time_point now = Clock::now();
            const auto rank = [now](const std::unique_ptr<ClientConnection>& c) {
                return std::make_tuple(isReady(*c), c->progressRate(now));
            };
            const auto victim = std::min_element(reading_.begin(), reading_.end(),
                                                 [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
            if (isReady(**victim))
                return;
            reading_.erase(victim);
        }
        reading_.push_back(std::move(connection));
    }

    // Moves the connections whose read has ended out of the reading list:
    // ready ones to `finished` in order, failed and expired ones are closed.
    void collectFinished(Clock::time_point now, std::vector<std::unique_ptr<ClientConnection>>& finished)
    {
        for (std::unique_ptr<ClientConnection>& connection : reading_) {
            connection->checkTime(now);
            if (connection->stage() == ClientConnection::Stage::Ready)
                finished.push_back(std::move(connection));
            else if (!connection->waiting())
                connection.reset();
        }
        reading_.erase(std::remove(reading_.begin(), reading_.end(), nullptr), reading_.end());
    }

    void queue(std::unique_ptr<ClientConnection> connection) { ready_.push_back(std::move(connection)); }
    std::unique_ptr<ClientConnection> nextReady()
    {
        if (ready_.empty())
            return nullptr;
        std::unique_ptr<ClientConnection> next = std::move(ready_.front());
        ready_.pop_front();
        return next;
    }

    // Milliseconds until a connection being read has something to do, or
    // until `wake`; -1 (no limit) when there is nothing to wait for.
    int pollTimeout(std::optional<Clock::time_point> wake) const
    {
        for (const std::unique_ptr<ClientConnection>& connection : reading_) {
            const Clock::time_point next = connection->nextTimeout();
            wake = wake ? std::min(*wake, next) : next;
        }
        if (!wake)
            return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now()).count();
        return static_cast<int>(std::max<long long>(left, 0));
    }

private:
    static bool isReady(const ClientConnection& connection)
    {
        return connection.stage() == ClientConnection::Stage::Ready;
    }

    std::size_t most_;
    std::vector<std::unique_ptr<ClientConnection>> reading_;
    std::deque<std::unique_ptr<ClientConnection>> ready_;
};

HttpServer::HttpServer(const HttpServerLimits& limits)
    : allowedOrigins_(readAllowedOrigins()),
      limits_(limits),
      requestBudget_(limits.bufferedBytes),
      handOverDone_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

HttpServer::~HttpServer() = default;

void HttpServer::startServer()
{
    // A failed poll() closes every socket and starts over; anything else that
    // fails ends the server.
    while (std::optional<Listener> listener = startListening())
        serveConnections(listener->ctx.get(), listener->socket.get());
}

std::optional<HttpServer::Listener> HttpServer::startListening()
{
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
    // Non-blocking: accept is repeated until nothing more waits.
    listener.socket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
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

// One thread moves every connection on at once: handshakes and requests are
// read without blocking, and only a request read in full (or whose peer has
// finished) goes to the main thread, one at a time, in the order they became
// ready.
void HttpServer::serveConnections(SSL_CTX* ctx, int listenFd)
{
    ConnectionSet connections(mostConnections(limits_));
    std::optional<Clock::time_point> acceptPausedUntil;
    for (;;) {
        if (acceptPausedUntil && Clock::now() >= *acceptPausedUntil)
            acceptPausedUntil.reset();
        const bool listening = !acceptPausedUntil && connections.canTakeMore();
        std::vector<pollfd> watched{{handOverDone_.get(), POLLIN, 0}, {listening ? listenFd : -1, POLLIN, 0}};
        for (const std::unique_ptr<ClientConnection>& connection : connections.reading())
            watched.push_back({connection->fd(), connection->events(), 0});
        const int ready = ::poll(watched.data(), watched.size(), connections.pollTimeout(acceptPausedUntil));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            debug("socket 內容 select() 失敗");
            debug("結束資料接收及處理程序");
            return;
        }
        if (watched[0].revents != 0)
            takeHandOverDone();
        // The connections that are ready are served whatever accept gives.
        for (std::size_t i = kFixedWatches; i < watched.size(); ++i)
            if (watched[i].revents != 0)
                connections.reading()[i - kFixedWatches]->advance();
        if (watched[1].revents != 0 && !acceptConnections(ctx, listenFd, connections))
            acceptPausedUntil = Clock::now() + kAcceptPause;

        std::vector<std::unique_ptr<ClientConnection>> finished;
        connections.collectFinished(Clock::now(), finished);
        for (std::unique_ptr<ClientConnection>& connection : finished) {
            // A refused request gives its bytes back to the budget at once.
            if (connection->text().empty() || connection->preflight() || connection->oversized() ||
                connection->headRefused())
                answerOnServerThread(*connection);
            else
                connections.queue(std::move(connection));
        }
        handOverNext(connections);
    }
}

bool HttpServer::acceptConnections(SSL_CTX* ctx, int listenFd, ConnectionSet& connections)
{
    for (int accepted = 0; accepted < kMostAcceptsPerPass && connections.canTakeMore(); ++accepted) {
        // Accepted sockets are non-blocking: the server thread waits for all
        // of them in one poll().
        UniqueFd fd(::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
                return true;
            debug("socket 內容 accept() 失敗（通訊異常)");
            // Out of descriptors or memory: accept would fail again at once.
            return error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM;
        }
        SslPtr ssl(SSL_new(ctx));
        // Without a TLS session the connection cannot be served: it is closed.
        if (!ssl || SSL_set_fd(ssl.get(), fd.get()) != 1)
            continue;
        // The body of a page whose origin is not allowed is never read.
        const auto admitsHead = [this](std::string_view head) { return isOriginListed(httpreq::originOf(head)); };
        connections.add(std::make_unique<ClientConnection>(std::move(fd), std::move(ssl), limits_.requestTime,
                                                           limits_.requestBytes, requestBudget_, admitsHead));
    }
    return true;
}

void HttpServer::handOverNext(ConnectionSet& connections)
{
    if (handOverBusy_)
        return;
    std::shared_ptr<ClientConnection> connection = connections.nextReady();
    if (!connection)
        return;
    // Without the signal of the main thread the hand-over waits for it.
    const bool signalled = handOverDone_.valid();
    handOverBusy_ = signalled;
    platform::performOnMainThread(
        [this, connection, signalled]() mutable {
            // The server thread hears of the end of this work however it ends.
            const HandOverSignal done(signalled ? handOverDone_.get() : -1);
            const bool large = connection->text().size() > kLargeRequestBytes;
            connection->postLog();
            doProcessHTTPClientRequest(*connection);
            // Closed here: a copy of this work may outlive its run.
            connection->close();
            connection.reset();
            // The memory of a large request goes back to the system.
            if (large)
                ::malloc_trim(0);
        },
        !signalled);
}

void HttpServer::takeHandOverDone()
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(handOverDone_.get(), &count, sizeof count);
    handOverBusy_ = false;
}

bool HttpServer::detectPortInUsed(int port)
{
    return connectLoopback(port).valid();
}

SslCtxPtr HttpServer::initServerCtx()
{
    initTlsLibrary();
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION) != 1)
        return nullptr;
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_AUTO_RETRY);
    // A request may carry a PIN or a password: OpenSSL wipes its copy of the
    // plaintext once the server has read it.
    SSL_CTX_set_options(ctx.get(), SSL_OP_CLEANSE_PLAINTEXT);
    return ctx;
}

bool HttpServer::loadCertificate(SSL_CTX* ctx)
{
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

void HttpServer::debug(const std::string& message) const
{
    platform::postDebugMsg("BasicAgent", message);
}

void HttpServer::setLanguage(int lang)
{
    language = lang;
}

HttpServer::Workers& HttpServer::getWorkers()
{
    return workers;
}

const WorkerObject* HttpServer::workerInService() const
{
    return workerInService_;
}

std::optional<std::string> HttpServer::urlDecode(const std::string& text)
{
    return httpreq::percentDecode(text);
}

std::string HttpServer::urlEncode(const std::string& text)
{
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

std::string HttpServer::hexEncode(const unsigned char* bytes, std::size_t dataSize)
{
    return CommonUtility::hexEncode(bytes, dataSize);
}
