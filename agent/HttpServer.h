#pragma once
// The agent's loopback HTTPS server: TLS 1.2 on 127.0.0.1 port 45500. The
// server thread accepts connections and reads their requests, all at once
// and without blocking; each request read in full goes to the main thread,
// which answers it, one request at a time. The request protocol (sessions,
// version, origin check, the kept last answer) is answered here as well.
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
#include "RequestBudget.h"
#include "UniqueFd.h"
#include "WorkerObject.h"

class ClientConnection;

// Bounds that keep connections from holding the agent.
struct HttpServerLimits {
    // Longest a connection may take from accept to a complete request
    // (handshake and reading); then the request ends with what was read, or
    // the connection is closed when its handshake has not ended. Also the
    // longest an answer may take to be written.
    std::chrono::milliseconds requestTime{2000};
    // Most bytes of one request.
    std::size_t requestBytes = 16 * 1024 * 1024;
    // Most bytes of request text held across all connections at once; a
    // request that would pass it is refused (its first 64 KiB are always
    // taken).
    std::size_t bufferedBytes = 32 * 1024 * 1024;
    // Most connections being read at once; 0: half the descriptor limit of
    // the process, at most 512. At the limit a new connection closes the one
    // whose peer has moved it on the least for its age.
    std::size_t connections = 0;
};

class HttpServer {
public:
    using Workers = std::map<std::string, std::unique_ptr<WorkerObject>>;
    using Dictionary = std::map<std::string, std::string>;

    static constexpr int kPort = 45500;
    // Most live sessions; a new one beyond that ends the least recently used,
    // sessions that never passed their challenge first.
    static constexpr std::size_t kMostSessions = 1000;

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
    [[nodiscard]] bool loadCertificate(SSL_CTX* ctx);

    // Main thread: answers the request the server thread has read on the
    // connection.
    void doProcessHTTPClientRequest(ClientConnection& connection);
    void processHTTPClientRequest(ClientConnection& connection);
    // The answer head with "Content-Length: 0" and no body (preflight).
    void outputOptionsResult(SSL* ssl);
    // passedSession: the request came from a session that passed its
    // challenge; other answers log against the bounded budget.
    void outputResult(SSL* ssl, const std::string& httpResponseBody, bool secretBody = false,
                      bool passedSession = false);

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
    // The same with the text taken over, so that a large body is not copied.
    int parseHttpRequest(std::string&& text, long incomeMsgSize, std::unique_ptr<HttpReqInfo>& httpReqInfo);
    static Dictionary dataInToMap(const std::string& form);
    static std::string regexReplace(const std::string& text, const std::string& pattern,
                                    const std::string& replacement);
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
        bool passedSession = false;
    };
    // The TLS context and the listening socket of one start-up.
    struct Listener {
        SslCtxPtr ctx;
        UniqueFd socket;
    };
    class ConnectionSet;

    std::optional<Listener> startListening();
    void serveConnections(SSL_CTX* ctx, int listenFd);
    // Accepts the connections waiting on the listening socket; false when
    // accept failed for want of descriptors.
    [[nodiscard]] bool acceptConnections(SSL_CTX* ctx, int listenFd, ConnectionSet& connections);
    // Hands the oldest read request to the main thread unless one is there.
    void handOverNext(ConnectionSet& connections);
    // Server thread: the main thread is done with the request handed over.
    void takeHandOverDone();
    // The server thread answers what runs nothing: an empty request and a
    // preflight.
    void answerOnServerThread(ClientConnection& connection);

    void logRequestText(const std::string& text) const;
    void writeAnswer(SSL* ssl, const std::string& answer, std::size_t secretTail = 0);

    // Takes the text over.
    Answer answerRequestText(std::string& text);
    [[nodiscard]] bool closeLeastRecentlyUsedWorker();
    bool isOriginAllowed(const HttpReqInfo& request) const;
    // True when the request's session token names a worker whose page passed
    // its challenge.
    bool sessionPassedChallenge(const HttpReqInfo& request) const;
    // A system log line of the request: bounded unless its session passed.
    void requestSystemLog(const HttpReqInfo& request, const std::string& line) const;
    // The origin check with its log lines, and without (for the server
    // thread, which decides on a head before its body is read).
    bool isOriginAllowed(const std::optional<std::string>& origin) const;
    bool isOriginListed(const std::optional<std::string>& origin) const;

    Workers workers;
    std::map<std::string, WorkerMaker> workerMakers;
    const WorkerObject* workerInService_ = nullptr;
    int language = 0;
    // The last answer body, for a page that asks for it again.
    std::string TimeoutTmp;
    // The answer being made carries decrypted data or a key.
    bool answerSecret_ = false;
    std::vector<std::string> allowedOrigins_;
    HttpServerLimits limits_;
    // Server thread (taking) and main thread (giving back).
    RequestBudget requestBudget_;
    // The main thread signals here when it has answered a handed-over
    // request; the server thread keeps at most one there at a time.
    UniqueFd handOverDone_;
    bool handOverBusy_ = false;
};
