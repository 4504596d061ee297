#pragma once
// The token worker: one session of a page with the token service. It owns
// one token back-end and turns each method call into a back-end operation,
// framing the result as the answer body.
#include <string>

#include "LibObjectPKCS11.h"
#include "TableWorker.h"
#include "TokenMethodTable.h"

class HttpServer;

class WorkerObjectPKCS11 : public TableWorker<LibObjectPKCS11> {
public:
    // File name of the token library beside the agent.
    static constexpr const char* kLibraryName = "libZELACrypto.so";

    // The back-end loads the token library from the agent's own folder.
    WorkerObjectPKCS11(const std::string& token, int lang);
    // The back-end loads the token library from `libraryPath`.
    WorkerObjectPKCS11(const std::string& token, int lang, const std::string& libraryPath);

    // Logs out of the token and releases the back-end.
    void closeWorker() override;

private:
    std::string runMethod(const TokenMethod& method, MethodArgs::RawParams raw) override;
};

// Lets the server make token workers for the sessions that ask for PKCS11,
// and masks the secret parameters of the token methods in the log.
void registerTokenWorker(HttpServer& server);
