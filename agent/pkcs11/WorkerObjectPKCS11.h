#pragma once
// The token worker: one session of a page with the token service. It owns
// one token back-end and turns each method call into a back-end operation,
// framing the result as the answer body.
#include <memory>
#include <optional>
#include <string>

#include "LibObjectPKCS11.h"
#include "MethodArgs.h"
#include "TokenMethodTable.h"
#include "WorkerObject.h"

class HttpServer;

class WorkerObjectPKCS11 : public WorkerObject {
public:
    // File name of the token library beside the agent.
    static constexpr const char* kLibraryName = "libZELACrypto.so";

    // The back-end loads the token library from the agent's own folder.
    WorkerObjectPKCS11(const std::string& token, int lang);
    // The back-end loads the token library from `libraryPath`.
    WorkerObjectPKCS11(const std::string& token, int lang, const std::string& libraryPath);

    std::string processRequest(const HttpReqInfo* request) override;
    // Logs out of the token and releases the back-end.
    void closeWorker() override;
    bool lastAnswerIsSecret() const override { return timeoutMsgSecret; }
    bool isSecretAnswer(const std::string& method) const override;
    void debugType(const std::string& message) const override;

    // Frame as the base does, log the result and keep the answer for "retry".
    std::string prepareResponseStr(int code, const std::string& response) override;
    std::string prepareResponseInt(int code, int response) override;

    // The back-end (null after closeWorker).
    LibObjectPKCS11* backEnd() { return pkcs11.get(); }

private:
    std::string answerRetry();
    std::string runMethod(const TokenMethod& method, MethodArgs::RawParams raw);
    // Frames a secret text with code 0 and logs only its length.
    std::string prepareSecretResponseStr(const std::string& response);

    std::optional<std::string> timeoutMsg;
    // timeoutMsg carries decrypted data or a key.
    bool timeoutMsgSecret = false;
    std::unique_ptr<LibObjectPKCS11> pkcs11;
};

// Lets the server make token workers for the sessions that ask for PKCS11,
// and masks the secret parameters of the token methods in the log.
void registerTokenWorker(HttpServer& server);
