// Answering one request read by the server thread: logging it, handing it
// to the request protocol and writing the answer.
#include <openssl/crypto.h>

#include "ClientConnection.h"
#include "HttpRequestParser.h"
#include "HttpServer.h"
#include "SensitiveParameters.h"
#include "SystemLog.h"
#include "TlsSession.h"
#include "Utf8Text.h"
#include "orvane/Secret.h"
#include "platform/MainThread.h"

namespace {

constexpr std::size_t kLoggedRequestBytes = 6000;

std::string answerHead(std::size_t bodyBytes)
{
    return "HTTP/1.0 200 OK\n"
           "Access-Control-Allow-Origin: *\n"
           "Access-Control-Allow-Method: POST, GET, OPTIONS\n"
           "Access-Control-Allow-Headers: X-Request-With, Content-Type, Accept\n"
           "Content-Type: text/html; charset=utf-8\n"
           "Access-Control-Allow-Private-Network: true\n"
           "Access-Control-Allow-Credentials: true\n"
           "Access-Control-Max-Age: 1728000\n"
           "Content-Length: " +
           std::to_string(bodyBytes) + "\n\n";
}

} // namespace

void HttpServer::doProcessHTTPClientRequest(ClientConnection& connection)
{
    processHTTPClientRequest(connection);
}

void HttpServer::processHTTPClientRequest(ClientConnection& connection)
{
    std::string& text = connection.text();
    logRequestText(text);
    // A request beyond the size limit, or one that is not UTF-8 text, is
    // answered like one that does not parse.
    const bool usable = !connection.oversized() && isValidUtf8(text);
    Answer answer = usable ? answerRequestText(text) : Answer();
    OPENSSL_cleanse(text.data(), text.size());
    if (answer.preflight)
        outputOptionsResult(connection.ssl());
    else
        outputResult(connection.ssl(), answer.body, answer.secret, answer.passedSession);
    // Decrypted data or a key leaves no copy behind.
    if (answer.secret)
        orvane::wipe(answer.body);
}

void HttpServer::answerOnServerThread(ClientConnection& connection)
{
    connection.postLog();
    const std::string& text = connection.text();
    if (connection.oversized() || connection.headRefused())
        logRequestText(text);
    // A head whose origin is not allowed is logged and answered with the
    // preflight head, as the whole request would have been.
    if (connection.headRefused())
        static_cast<void>(isOriginAllowed(httpreq::originOf(std::string_view(text).substr(0, text.find("\r\n\r\n")))));
    if (connection.preflight() || connection.headRefused())
        outputOptionsResult(connection.ssl());
    else
        outputResult(connection.ssl(), "");
}

void HttpServer::logRequestText(const std::string& text) const
{
    debug("讀取結束，共讀取 " + std::to_string(text.size()) + " 個字元");
    // Only the part that is shown is masked and copied; the copy before
    // masking still holds the secrets.
    std::string valid = toValidUtf8(loggedPart(text));
    const orvane::WipeOnExit wipeValid(valid);
    const std::string shown = maskRequestText(valid, sensitiveMethodsNamedIn(text));
    if (text.size() <= kLoggedRequestBytes)
        debug("HTTP 通訊內容: " + shown);
    else
        debug("HTTP 通訊內容: " + shown + " ... 內容過大，後續內容省略 ...");
}

void HttpServer::outputOptionsResult(SSL* ssl)
{
    writeAnswer(ssl, answerHead(0));
}

void HttpServer::outputResult(SSL* ssl, const std::string& httpResponseBody, bool secretBody, bool passedSession)
{
    const auto log = passedSession ? systemLog : anonymousSystemLog;
    log("outputBody length: " + std::to_string(utf16Length(httpResponseBody)));
    log("outputBody lenght in byte: " + std::to_string(httpResponseBody.size()));
    std::string answer = answerHead(httpResponseBody.size()) + httpResponseBody;
    writeAnswer(ssl, answer, secretBody ? httpResponseBody.size() : 0);
    if (secretBody)
        orvane::wipe(answer);
}

// The last secretTail bytes of the answer (a body with decrypted data or a
// key) are logged as their size only. The main thread waits for a slow
// reader up to the request time; the server thread, which answers only
// short texts on fresh connections, never waits.
void HttpServer::writeAnswer(SSL* ssl, const std::string& answer, std::size_t secretTail)
{
    if (secretTail == 0)
        debug("SSL 返回內容 = " + logValue(answer));
    else
        debug("SSL 返回內容 = " + logValue(std::string_view(answer).substr(0, answer.size() - secretTail)) + "(" +
              std::to_string(secretTail) + " bytes)");
    const auto now = TlsSession::Clock::now();
    if (!TlsSession(ssl).write(answer, platform::isMainThread() ? now + limits_.requestTime : now))
        debug("執行 SSL_write() 失敗, " + std::to_string(answer.size()) + " bytes 未送出");
}
