#pragma once
// The agent's loopback HTTPS server: TLS 1.2 on 127.0.0.1 port 45500. The
// server thread accepts connections and hands each one to the main thread,
// which reads one request, answers it and returns; requests are thus served
// one at a time. The request protocol (sessions, version, origin check, the
// kept last answer) is answered here as well.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HttpReqInfo.h"
#include "OpenSslPtr.h"
#include "UniqueFd.h"
#include "WorkerObject.h"

// Bounds that keep one connection from holding the main thread.
struct HttpServerLimits {
    // Longest a request may take to arrive (handshake and reading), and
    // separately to be written back.
    std::chrono::milliseconds requestTime{30000};
    // Most bytes of one request.
    std::size_t requestBytes = 16 * 1024 * 1024;
    // Longest an accepted connection may stay without sending anything.
    std::chrono::milliseconds silentConnection{30000};
};

class HttpServer {
public:
    using Workers = std::map<std::string, std::unique_ptr<WorkerObject>>;
    using Dictionary = std::map<std::string, std::string>;

    static constexpr int kPort = 45500;

    explicit HttpServer(const HttpServerLimits& limits = HttpServerLimits());
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The whole server, on its own thread; returns only when it gives up.
    void startServer();
    // True when something accepts TCP connections on 127.0.0.1 at the port.
    bool detectPortInUsed(int port);
    // A TLS 1.2-only server context, or null.
    SslCtxPtr initServerCtx();
    // Installs the certificate and RSA key of the settings into the context.
    bool loadCertificate(SSL_CTX* ctx);

    // Main thread: serves one request on the session and answers it.
    void doProcessHTTPClientRequest(SSL* ssl);
    void processHTTPClientRequest(SSL* ssl);
    // The answer head with "Content-Length: 0" and no body (preflight).
    void outputOptionsResult(SSL* ssl);
    void outputResult(SSL* ssl, const std::string& httpResponseBody, bool secretBody = false);

    void debug(const std::string& message) const;
    void setLanguage(int lang);
    // Live workers by session token; main thread only once the server runs.
    Workers& getWorkers();
    // The worker whose call is running on the main thread, null between
    // calls. A call may sit in a window for long, and timers fire meanwhile.
    const WorkerObject* workerInService() const;

    // The text with percent escapes removed; absent when they do not decode.
    static std::optional<std::string> urlDecode(const std::string& text);
    // Percent-encoded but for the characters allowed in a URL host.
    static std::string urlEncode(const std::string& text);
    static std::string hexEncode(const unsigned char* bytes, std::size_t dataSize);

    // The request text parsed into httpReqInfo: 0 on success, -1 on failure.
    int parseHttpRequest(const std::string& text, long incomeMsgSize, std::unique_ptr<HttpReqInfo>& httpReqInfo);
    static Dictionary dataInToMap(const std::string& form);
    static std::string regexReplace(const std::string& text, const std::string& pattern, const std::string& replacement);
    // The answer body of one parsed request: a session, the version, or the call handed to the session's worker.
    std::string processRequest(HttpReqInfo& request);
    // A new session token for the kind of worker named; empty when refused.
    std::string newWorker(const std::optional<std::string>& initDll);

    // Makes the worker of a new session.
    using WorkerMaker = std::function<std::unique_ptr<WorkerObject>(const std::string& token, int language)>;
    // The kinds of worker the server can make, registered by the shell
    // before the server starts: kWorkerPkcs11 for an InitDLL naming PKCS11,
    // kWorkerCapi for one naming CAPI. A kind without a maker gets its
    // session token with no worker behind it.
    static constexpr const char* kWorkerPkcs11 = "PKCS11";
    static constexpr const char* kWorkerCapi = "CAPI";
    void registerWorker(const std::string& kind, WorkerMaker maker);

private:
    // What a request is answered with: the preflight head, or a body.
    struct Answer {
        bool preflight = false;
        std::string body;
        bool secret = false;
    };
    // What the read of one request gave.
    struct RequestRead {
        bool preflight = false;
        bool oversized = false;
        std::string text;
    };
    // The TLS context and the listening socket of one start-up.
    struct Listener {
        SslCtxPtr ctx;
        UniqueFd socket;
    };
    class PendingConnections;

    std::optional<Listener> startListening();
    void serveConnections(SSL_CTX* ctx, int listenFd);
    bool acceptConnection(int listenFd, PendingConnections& pending);
    bool serveConnection(SSL_CTX* ctx, int fd);

    RequestRead readRequest(SSL* ssl, std::chrono::steady_clock::time_point deadline);
    void logRequestText(const std::string& text) const;
    void writeAnswer(SSL* ssl, const std::string& answer, std::size_t secretTail = 0);

    Answer answerRequestText(const std::string& text);
    bool isOriginAllowed(const HttpReqInfo& request) const;

    Workers workers;
    std::map<std::string, WorkerMaker> workerMakers;
    const WorkerObject* workerInService_ = nullptr;
    int language = 0;
    // The last answer body, for a page that asks for it again.
    std::string TimeoutTmp;
    // TimeoutTmp carries decrypted data or a key: it is never logged.
    bool timeoutTmpSecret_ = false;
    std::vector<std::string> allowedOrigins_;
    HttpServerLimits limits_;
};
