#include "WorkerObjectPKCS11.h"

#include <memory>

#include "orvane/ProgramFolder.h"
#include "HttpServer.h"

namespace {

std::string agentLibraryPath()
{
    const std::string folder = orvane::libraryFolder();
    return folder.empty() ? std::string() : folder + "/" + WorkerObjectPKCS11::kLibraryName;
}

} // namespace

WorkerObjectPKCS11::WorkerObjectPKCS11(const std::string& token, int lang)
    : WorkerObjectPKCS11(token, lang, agentLibraryPath())
{
}

WorkerObjectPKCS11::WorkerObjectPKCS11(const std::string& token, int lang, const std::string& libraryPath)
    : TableWorker(token, lang, std::make_unique<LibObjectPKCS11>(lang, libraryPath.c_str()), findTokenMethod, "PKCS11")
{
    workType = backEnd_->getWorkType();
    inited = workType == kTokenWorkType;
}

void WorkerObjectPKCS11::closeWorker()
{
    if (!inited || workType != kTokenWorkType || !backEnd_)
        return;
    // Nothing is left to report a failed logout to: the worker ends either way.
    static_cast<void>(backEnd_->Logout());
    backEnd_.reset();
    debugType("已經結束 PKCS11 中介介面子程式");
}

// Files named by the page are read only for a page that has passed the
// challenge; before that the operation answers the authentication state.
std::string WorkerObjectPKCS11::runMethod(const TokenMethod& method, MethodArgs::RawParams raw)
{
    const bool readFiles = backEnd_->GetAuthenState() == 0;
    const MethodArgs args(*this, method.params, std::move(raw), readFiles);
    if (args.fileUnreadable()) {
        backEnd_->presetNoFileError();
        return prepareResponseInt(0, backEnd_->GetErrorCode());
    }
    backEnd_->setGate(method.gate == Gate::PeerAuthenticated);
    const TokenAnswer result = method.handler(*backEnd_, args);
    backEnd_->setGate(true);
    return frame(method, result);
}

void registerTokenWorker(HttpServer& server)
{
    registerTokenMethodSecrets();
    server.registerWorker(HttpServer::kWorkerPkcs11, [](const std::string& token, int language) {
        return std::make_unique<WorkerObjectPKCS11>(token, language);
    });
}
