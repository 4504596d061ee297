#include "WorkerObjectPKCS11.h"

#include <variant>

#include "orvane/ProgramFolder.h"
#include "HttpReqInfo.h"
#include "HttpServer.h"
#include "TokenMethodTable.h"

namespace {

constexpr const char* kRetryMethod = "retry";
constexpr const char* kUnknownMethod = "Unknown Error!";

std::string agentLibraryPath() {
    const std::string folder = orvane::libraryFolder();
    return folder.empty() ? std::string() : folder + "/" + WorkerObjectPKCS11::kLibraryName;
}

} // namespace

WorkerObjectPKCS11::WorkerObjectPKCS11(const std::string& token, int lang)
    : WorkerObjectPKCS11(token, lang, agentLibraryPath()) {}

WorkerObjectPKCS11::WorkerObjectPKCS11(const std::string& token, int lang, const std::string& libraryPath)
    : WorkerObject(token, lang), pkcs11(std::make_unique<LibObjectPKCS11>(lang, libraryPath.c_str())) {
    workType = pkcs11->getWorkType();
    inited = workType == kTokenWorkType;
}

void WorkerObjectPKCS11::debugType(const std::string& message) const { debug(message, "PKCS11"); }

std::string WorkerObjectPKCS11::prepareResponseStr(int code, const std::string& response) {
    debugType("function return = " + response);
    timeoutMsgSecret = false;
    timeoutMsg = WorkerObject::prepareResponseStr(code, response);
    return *timeoutMsg;
}

std::string WorkerObjectPKCS11::prepareResponseInt(int code, int response) {
    debugType("function return = " + std::to_string(response));
    timeoutMsgSecret = false;
    timeoutMsg = WorkerObject::prepareResponseInt(code, response);
    return *timeoutMsg;
}

void WorkerObjectPKCS11::closeWorker() {
    if (!inited || workType != kTokenWorkType || !pkcs11)
        return;
    pkcs11->Logout();
    pkcs11.reset();
    debugType("已經結束 PKCS11 中介介面子程式");
}

std::string WorkerObjectPKCS11::processRequest(const HttpReqInfo* request) {
    if (!request)
        return "";
    const std::string& name = request->requestServiceName();
    debugType("request method = " + name);
    MethodArgs::RawParams raw;
    for (int index = 1; index <= MethodArgs::kCount; ++index)
        raw[static_cast<std::size_t>(index - 1)] = getParamByIndex(&request->requestParameter(), index);

    std::string answer;
    if (name == kRetryMethod) {
        answer = answerRetry();
    } else if (const TokenMethod* method = pkcs11 ? findTokenMethod(name) : nullptr) {
        answer = runMethod(*method, std::move(raw));
    } else {
        return prepareResponseStr(-1, kUnknownMethod);
    }
    lastTick = currentTick();
    return answer;
}

bool WorkerObjectPKCS11::isSecretAnswer(const std::string& method) const {
    const TokenMethod* row = findTokenMethod(method);
    return row != nullptr && row->secretAnswer;
}

std::string WorkerObjectPKCS11::answerRetry() {
    if (timeoutMsg)
        return *timeoutMsg;
    return prepareResponseStr(0, "");
}

// Files named by the page are read only for a page that has passed the
// challenge; before that the operation answers the authentication state.
std::string WorkerObjectPKCS11::runMethod(const TokenMethod& method, MethodArgs::RawParams raw) {
    const bool readFiles = pkcs11->GetAuthenState() == 0;
    const MethodArgs args(*this, method.params, std::move(raw), readFiles);
    if (args.fileUnreadable()) {
        pkcs11->presetNoFileError();
        return prepareResponseInt(0, pkcs11->GetErrorCode());
    }
    pkcs11->setGate(method.gate == Gate::PeerAuthenticated);
    const TokenAnswer result = method.handler(*pkcs11, args);
    pkcs11->setGate(true);
    if (const int* number = std::get_if<int>(&result))
        return prepareResponseInt(0, *number);
    const std::string& text = std::get<std::string>(result);
    if (method.secretAnswer)
        return prepareSecretResponseStr(text);
    return prepareResponseStr(0, text);
}

std::string WorkerObjectPKCS11::prepareSecretResponseStr(const std::string& response) {
    debugType("function return = (" + std::to_string(response.size()) + " bytes)");
    timeoutMsgSecret = true;
    timeoutMsg = WorkerObject::prepareResponseStr(0, response);
    return *timeoutMsg;
}

void registerTokenWorker(HttpServer& server) {
    registerTokenMethodSecrets();
    server.registerWorker(HttpServer::kWorkerPkcs11, [](const std::string& token, int language) {
        return std::make_unique<WorkerObjectPKCS11>(token, language);
    });
}
