// The request protocol: parsing, the origin check, sessions, the version,
// the hand-over to a session's worker and the kept last answer.
#include <algorithm>
#include <cctype>
#include <utility>

#include "AgentVersion.h"
#include "CommonUtility.h"
#include "HttpRequestParser.h"
#include "HttpServer.h"
#include "ResponseFrame.h"
#include "SensitiveParameters.h"
#include "SystemLog.h"
#include "Utf8Text.h"
#include "platform/Uuid.h"

namespace {

const char* const kContextRootPattern = "^/([^/]+)(/([^/]+))?/([^/]+)$";

std::string dllTokenFail()
{
    return frameResponse(-1, "DLLToken fail");
}

std::string upperCased(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// Names the worker in service for as long as one of its calls runs.
class ServiceMark {
public:
    ServiceMark(const WorkerObject*& slot, const WorkerObject* worker)
        : slot_(slot), previous_(std::exchange(slot, worker))
    {
    }
    ~ServiceMark() { slot_ = previous_; }
    ServiceMark(const ServiceMark&) = delete;
    ServiceMark& operator=(const ServiceMark&) = delete;

private:
    const WorkerObject*& slot_;
    const WorkerObject* previous_;
};

} // namespace

int HttpServer::parseHttpRequest(const std::string& text, long incomeMsgSize, std::unique_ptr<HttpReqInfo>& httpReqInfo)
{
    return parseHttpRequest(std::string(text), incomeMsgSize, httpReqInfo);
}

int HttpServer::parseHttpRequest(std::string&& text, long incomeMsgSize, std::unique_ptr<HttpReqInfo>& httpReqInfo)
{
    const std::set<std::string> sensitiveMethods = sensitiveMethodsNamedIn(text);
    const int result = httpreq::parseRequestText(std::move(text), incomeMsgSize, httpReqInfo);
    if (httpReqInfo)
        requestSystemLog(*httpReqInfo, "httpReqInfo httpBody 內容 : " +
                                           maskFormText(loggedPart(httpReqInfo->httpBody()), sensitiveMethods) +
                                           cutNote(httpReqInfo->httpBody()));
    if (result == 0)
        httpReqInfo->setRequestContextRoot(regexReplace(httpReqInfo->requestURI(), kContextRootPattern, "$1"));
    return result;
}

HttpServer::Dictionary HttpServer::dataInToMap(const std::string& form)
{
    return httpreq::dataInToMap(form);
}

std::string HttpServer::regexReplace(const std::string& text, const std::string& pattern,
                                     const std::string& replacement)
{
    return CommonUtility::regexReplace(text, pattern, replacement);
}

HttpServer::Answer HttpServer::answerRequestText(std::string& text)
{
    std::unique_ptr<HttpReqInfo> request;
    // The text becomes the request's body rather than being copied.
    const auto length = static_cast<long>(utf16Length(text));
    const int parsed = parseHttpRequest(std::move(text), length, request);
    if (request && request->httpBody() == "retry") {
        if (!isOriginAllowed(*request))
            return {true, ""};
        debug("httpBody retry");
        return {false, TimeoutTmp, false};
    }
    if (parsed != 0)
        return {};
    if (!isOriginAllowed(*request))
        return {true, ""};
    answerSecret_ = false;
    Answer answer{false, processRequest(*request), answerSecret_};
    answer.passedSession = sessionPassedChallenge(*request);
    // A "retry" without a session may come from anyone who can reach the
    // port, so a secret answer (decrypted data, a key, a session token, a
    // challenge) is not kept for it.
    TimeoutTmp = answer.secret ? std::string() : answer.body;
    return answer;
}

bool HttpServer::isOriginAllowed(const HttpReqInfo& request) const
{
    return isOriginAllowed(request.header("Origin"));
}

bool HttpServer::isOriginListed(const std::optional<std::string>& origin) const
{
    return origin && std::find(allowedOrigins_.begin(), allowedOrigins_.end(), *origin) != allowedOrigins_.end();
}

bool HttpServer::isOriginAllowed(const std::optional<std::string>& origin) const
{
    debug("Enable domain whitelist");
    debug("headerOrigin : " + logValue(origin.value_or("(null)")));
    if (!isOriginListed(origin)) {
        debug("No Match Host whitelist!!!");
        return false;
    }
    debug("Match headerOrigin");
    return true;
}

bool HttpServer::sessionPassedChallenge(const HttpReqInfo& request) const
{
    const std::optional<std::string> token = request.parameter("DLLToken");
    if (!token)
        return false;
    const auto found = workers.find(*token);
    return found != workers.end() && found->second->passedChallenge();
}

void HttpServer::requestSystemLog(const HttpReqInfo& request, const std::string& line) const
{
    if (sessionPassedChallenge(request))
        systemLog(line);
    else
        anonymousSystemLog(line);
}

std::string HttpServer::processRequest(HttpReqInfo& request)
{
    const std::string& service = request.requestServiceName();
    const std::optional<std::string> token = request.parameter("DLLToken");
    if (token && !token->empty()) {
        const auto found = workers.find(*token);
        if (found == workers.end()) {
            debug("call processRequest() 失敗，找不到指定的 作業物件");
            return dllTokenFail();
        }
        debug("call processRequest() 執行 " + logValue(service));
        if (service == "GetVersion" || service == "GetAgentVersion")
            return frameResponse(0, kAgentVersion);
        WorkerObject& worker = *found->second;
        const ServiceMark inService(workerInService_, &worker);
        std::string body = worker.processRequest(&request);
        answerSecret_ = worker.isSecretAnswer(service) || worker.lastAnswerIsSecret();
        return body;
    }
    if (service != "InitDLL") {
        debug("call processRequest() 失敗，DLLToken 內容錯誤");
        return dllTokenFail();
    }
    debug("call processRequest() 執行 InitDLL");
    const std::string newToken = newWorker(request.parameter("InitDLL"));
    if (newToken.empty())
        return dllTokenFail();
    // Whoever holds the token speaks for the session.
    answerSecret_ = true;
    request.setSessionID(newToken);
    return frameResponse(0, newToken);
}

std::string HttpServer::newWorker(const std::optional<std::string>& initDll)
{
    if (!initDll || initDll->empty()) {
        debug("call newWorker() 失敗，InitDLL 內容錯誤");
        return "";
    }
    const std::string kind = upperCased(*initDll);
    const bool pkcs11 = contains(kind, "PKCS11");
    if (pkcs11 || contains(kind, "CAPI")) {
        const std::string token = platform::newUuidString();
        const auto maker = workerMakers.find(pkcs11 ? kWorkerPkcs11 : kWorkerCapi);
        std::unique_ptr<WorkerObject> worker = maker != workerMakers.end() ? maker->second(token, language) : nullptr;
        if (worker) {
            // Only the worker in service is never closed, so with more than
            // one session there is always one to close.
            if (workers.size() >= kMostSessions)
                static_cast<void>(closeLeastRecentlyUsedWorker());
            workers[token] = std::move(worker);
        }
        return token;
    }
    // These sessions have no worker: their token leads nowhere.
    if (contains(kind, "ATM") || contains(kind, "CARD"))
        return platform::newUuidString();
    debug("call newWorker() 失敗，InitDLL 內容識別錯誤 : " + logValue(*initDll));
    return "";
}

void HttpServer::registerWorker(const std::string& kind, WorkerMaker maker)
{
    workerMakers[kind] = std::move(maker);
}

// Ends a session to make room, as the watchdog ends an idle one: one whose
// page never passed its challenge before any whose page did (anyone can open
// sessions, only a page can pass), and of those the one used longest ago.
// False when every session is in service.
bool HttpServer::closeLeastRecentlyUsedWorker()
{
    const auto endsFirst = [](const WorkerObject& a, const WorkerObject& b) {
        return std::make_pair(a.passedChallenge(), a.getLastTick()) <
               std::make_pair(b.passedChallenge(), b.getLastTick());
    };
    auto oldest = workers.end();
    for (auto it = workers.begin(); it != workers.end(); ++it) {
        if (it->second.get() != workerInService_ &&
            (oldest == workers.end() || endsFirst(*it->second, *oldest->second)))
            oldest = it;
    }
    if (oldest == workers.end())
        return false;
    debug("TokenId(" + loggedToken(oldest->first) + ") 作業逾時, 強制結束");
    const std::unique_ptr<WorkerObject> worker = std::move(oldest->second);
    workers.erase(oldest);
    worker->closeWorker();
    return true;
}
