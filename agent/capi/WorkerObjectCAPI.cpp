#include "WorkerObjectCAPI.h"

#include <memory>
#include <vector>

#include "HttpServer.h"

namespace {

// The signer choice that "XMLCAPI_IFXSign" and "CAPI_PFXSign" run first: a
// certificate of a Taiwanese subject, chosen in the signer window.
constexpr const char* kSignerFilter = "//S_C=TW//";
constexpr int kSignerFlags = 0x208;

bool choosesSignerFirst(const std::string& name)
{
    return name == "XMLCAPI_IFXSign" || name == "CAPI_PFXSign";
}

// Data parameters given "by encoding" become the text's bytes when the page
// asked for encoding 2, else UTF-16LE bytes.
std::vector<ParamSpec> resolveEncoding(std::vector<ParamSpec> specs, int encoding)
{
    for (ParamSpec& spec : specs)
        if (spec.kind == ParamKind::ByEncoding)
            spec.kind = encoding == 2 ? ParamKind::TextBytes : ParamKind::Utf16le;
    return specs;
}

} // namespace

WorkerObjectCAPI::WorkerObjectCAPI(const std::string& token, int lang)
    : WorkerObjectCAPI(token, lang, std::make_unique<LibObjectCAPI>(lang))
{
}

WorkerObjectCAPI::WorkerObjectCAPI(const std::string& token, int lang, const std::string& libraryPath)
    : WorkerObjectCAPI(token, lang, std::make_unique<LibObjectCAPI>(lang, libraryPath.c_str()))
{
}

WorkerObjectCAPI::WorkerObjectCAPI(const std::string& token, int lang, std::unique_ptr<LibObjectCAPI> backEnd)
    : TableWorker(token, lang, std::move(backEnd), findPfxMethod, "CAPI")
{
    workType = backEnd_->getWorkType();
    inited = workType == kPfxWorkType;
}

void WorkerObjectCAPI::closeWorker()
{
    if (!inited || workType != kPfxWorkType || !backEnd_)
        return;
    backEnd_.reset();
    debugType("已經結束 CAPI 中介介面子程式");
}

// Files named by the page are read only for a page that has passed the
// challenge; before that the operation answers the authentication state.
std::string WorkerObjectCAPI::runMethod(const PfxMethod& method, MethodArgs::RawParams raw)
{
    if (choosesSignerFirst(method.name)) {
        const int chosen = backEnd_->SelectSignerEx(kSignerFilter, "", "", "", "", kSignerFlags, 0);
        const std::string answer = prepareResponseInt(0, chosen);
        if (chosen != 0)
            return answer;
    }
    const bool readFiles = backEnd_->GetAuthenState() == 0;
    const MethodArgs args(*this, resolveEncoding(method.params, backEnd_->GetEncoding()), std::move(raw), readFiles);
    if (args.fileUnreadable()) {
        backEnd_->presetNoFileError();
        return prepareResponseStr(0, "");
    }
    backEnd_->setGate(method.gate == Gate::PeerAuthenticated);
    const MethodAnswer result = method.handler(*backEnd_, args);
    backEnd_->setGate(true);
    return frame(method, result);
}

void registerCapiWorker(HttpServer& server)
{
    registerPfxMethodSecrets();
    server.registerWorker(HttpServer::kWorkerCapi, [](const std::string& token, int language) {
        return std::make_unique<WorkerObjectCAPI>(token, language);
    });
}
