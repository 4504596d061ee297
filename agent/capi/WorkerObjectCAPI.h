#pragma once
// The PFX worker: one session of a page with the software-certificate
// service. It owns one PFX back-end and turns each method call into a
// back-end operation, framing the result as the answer body.
#include <string>

#include "LibObjectCAPI.h"
#include "PfxMethodTable.h"
#include "TableWorker.h"

class HttpServer;

class WorkerObjectCAPI : public TableWorker<LibObjectCAPI> {
public:
    // The back-end loads the certificate library from the agent's own folder.
    WorkerObjectCAPI(const std::string& token, int lang);
    // The back-end loads the certificate library from `libraryPath`.
    WorkerObjectCAPI(const std::string& token, int lang, const std::string& libraryPath);

    // Releases the back-end.
    void closeWorker() override;

private:
    WorkerObjectCAPI(const std::string& token, int lang, std::unique_ptr<LibObjectCAPI> backEnd);

    std::string runMethod(const PfxMethod& method, MethodArgs::RawParams raw) override;
};

// Lets the server make PFX workers for the sessions that ask for CAPI, and
// masks the secret parameters of the PFX methods in the log.
void registerCapiWorker(HttpServer& server);
