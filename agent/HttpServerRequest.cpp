// Serving one request on the main thread: reading it over TLS and writing
// its answer.
#include <array>
#include <cstring>

#include <openssl/crypto.h>

#include "HttpRequestParser.h"
#include "HttpServer.h"
#include "SensitiveParameters.h"
#include "SystemLog.h"
#include "TlsSession.h"
#include "Utf8Text.h"

namespace {

constexpr int kMostBytesPerRead = 16384;
constexpr std::size_t kReadBufferSize = 16400;
constexpr std::size_t kLoggedRequestBytes = 6000;
constexpr const char* kOptionsPrefix = "OPTIONS ";

std::string answerHead(std::size_t bodyBytes) {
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

bool startsWithOptions(const char* chunk, int size) {
    const std::size_t prefixSize = std::strlen(kOptionsPrefix);
    return static_cast<std::size_t>(size) >= prefixSize && std::memcmp(chunk, kOptionsPrefix, prefixSize) == 0;
}

} // namespace

void HttpServer::processHTTPClientRequest(SSL* ssl) {
    TlsSession session(ssl);
    const auto readDeadline = TlsSession::Clock::now() + limits_.requestTime;
    if (!session.accept(readDeadline)) {
        debug("接收到未加密的非 SSL 連線類型");
        outputResult(ssl, "");
        return;
    }
    debug("開始接收用戶端服務請求");
    systemLog("開始接收用戶端服務請求");

    RequestRead read = readRequest(ssl, readDeadline);
    if (read.preflight) {
        outputOptionsResult(ssl);
        return;
    }
    if (read.text.empty()) {
        outputResult(ssl, "");
        return;
    }
    logRequestText(read.text);
    // A request beyond the size limit, or one that is not UTF-8 text, is
    // answered like one that does not parse.
    const bool usable = !read.oversized && isValidUtf8(read.text);
    const Answer answer = usable ? answerRequestText(read.text) : Answer();
    OPENSSL_cleanse(read.text.data(), read.text.size());
    if (answer.preflight)
        outputOptionsResult(ssl);
    else
        outputResult(ssl, answer.body, answer.secret);
}

HttpServer::RequestRead HttpServer::readRequest(SSL* ssl, std::chrono::steady_clock::time_point deadline) {
    TlsSession session(ssl);
    RequestRead read;
    httpreq::RequestCompletion completion;
    std::array<char, kReadBufferSize> buffer{};
    while (TlsSession::Clock::now() < deadline) {
        buffer.fill(0);
        const int size = session.read(buffer.data(), kMostBytesPerRead, deadline);
        systemLog("SSL_read() len = " + std::to_string(size));
        if (size <= 0)
            break;
        if (startsWithOptions(buffer.data(), size)) {
            debug("Ptotocol : OPTIONS");
            read.preflight = true;
            break;
        }
        read.text.append(buffer.data(), static_cast<std::size_t>(size));
        if (read.text.size() > limits_.requestBytes) {
            read.oversized = true;
            break;
        }
        if (completion.isComplete(read.text))
            break;
    }
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return read;
}

void HttpServer::logRequestText(const std::string& text) const {
    debug("讀取結束，共讀取 " + std::to_string(text.size()) + " 個字元");
    const std::string shown = maskRequestText(toValidUtf8(text));
    if (text.size() <= kLoggedRequestBytes)
        debug("HTTP 通訊內容: " + shown);
    else
        debug("HTTP 通訊內容: " + utf16Prefix(shown, kLoggedRequestBytes) + " ... 內容過大，後續內容省略 ...");
}

void HttpServer::outputOptionsResult(SSL* ssl) { writeAnswer(ssl, answerHead(0)); }

void HttpServer::outputResult(SSL* ssl, const std::string& httpResponseBody, bool secretBody) {
    systemLog("outputBody length: " + std::to_string(utf16Length(httpResponseBody)));
    systemLog("outputBody lenght in byte: " + std::to_string(httpResponseBody.size()));
    writeAnswer(ssl, answerHead(httpResponseBody.size()) + httpResponseBody,
                secretBody ? httpResponseBody.size() : 0);
}

// The last secretTail bytes of the answer (a body with decrypted data or a
// key) are logged as their size only.
void HttpServer::writeAnswer(SSL* ssl, const std::string& answer, std::size_t secretTail) {
    if (secretTail == 0)
        debug("SSL 返回內容 = " + answer);
    else
        debug("SSL 返回內容 = " + answer.substr(0, answer.size() - secretTail) + "(" +
              std::to_string(secretTail) + " bytes)");
    TlsSession(ssl).write(answer, TlsSession::Clock::now() + limits_.requestTime);
}
