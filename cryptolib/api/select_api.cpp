// Exported certificate selection: the newest certificate of a usage, or one
// chosen by index from the listing, becomes the selected pair and its texts
// the selected-certificate fields.
#include "api/api_frame.h"
#include "api/zela_api.h"
#include "engine/cert_select.h"
#include "zela_codes.h"
#include "engine/engine.h"
#include "engine/module.h"
#include "export_guard.h"
#include "engine/pkcs12_sign.h"

namespace {

// The selected-certificate fields and fingerprint of a certificate; fields
// whose text is not made keep their values. Engine code.
int showCertificate(X509 *cert)
{
    zela::EngineState &state = zela::engine();
    zela::CertFields fields;
    int code = zela::parseCertObject(cert, fields, state.diz_dsa.get());
    if (code != 0)
        return code;
    state.selected = std::move(fields);
    std::string finger;
    code = zela::fingerprint(state.selected.base64.c_str(), finger);
    if (code == 0)
        state.retCertFinger = std::move(finger);
    return code;
}

// The opened PKCS#12 file's certificate parsed (token type 1): engine
// code; fields and fingerprint written on success.
int parseFileCertificate(zela::CertFields &fields, std::string &finger)
{
    std::string text;
    int code = zela::pkcs12Cert(text);
    if (code == 0)
        code = zela::parseCertText(text.c_str(), fields, zela::engine().diz_dsa.get());
    fields.base64 = text;
    if (code == 0)
        code = zela::fingerprint(text.c_str(), finger);
    return code;
}

// An index of the listing, or a failure (engine pair set).
bool validIndex(int index)
{
    if (index >= 0 && static_cast<std::size_t>(index) < zela::kSelectAllRoom)
        return true;
    zela::fail(zela::kBadParameter, "input para error!!");
    return false;
}

} // namespace

extern "C" int ZELA_SelectCert(int usage)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::api::beginCall();
        zela::EngineState &state = zela::engine();
        if (zela::pkcs12StandsIn()) {
            // The file's certificate whatever the usage; no pair is selected.
            zela::CertFields fields;
            std::string finger;
            const int code = parseFileCertificate(fields, finger);
            if (code == 0) {
                state.selected = std::move(fields);
                state.retCertFinger = std::move(finger);
            }
            return zela::api::endCall(code);
        }
        state.v_setectCert.reset();
        unsigned int count = state.CertCount;
        state.v_setectCert =
            v_CardType == zela::kCardHiCOS ? zela::selectByIdentifier(usage, count) : zela::selectNewest(usage, count);
        state.CertCount = count;
        int code = static_cast<int>(getErrorCode());
        if (code == 0 && state.v_setectCert->cert != nullptr)
            code = showCertificate(state.v_setectCert->cert->x509);
        return zela::api::endCall(code);
    });
}

extern "C" int SelectCertAll(int usage)
{
    return zela::engineEntry<int>([&]() -> int {
        if (zela::pkcs12StandsIn()) {
            // Only the attributes change; list, count and texts stay.
            zela::CertFields fields;
            std::string text;
            const int code = zela::pkcs12Cert(text);
            return code != 0 ? code : zela::parseCertText(text.c_str(), fields, zela::engine().diz_dsa.get());
        }
        return zela::listCertificates(usage, zela::engine().CertCount);
    });
}

extern "C" int getCert(int index)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::startOperation();
        if (!validIndex(index))
            return static_cast<int>(getErrorCode());
        const CertKeyPair *entry = intergetCert(index);
        return showCertificate(entry->cert != nullptr ? entry->cert->x509 : nullptr);
    });
}

extern "C" int setCert(int index)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::startOperation();
        if (!validIndex(index))
            return static_cast<int>(getErrorCode());
        zela::EngineState &state = zela::engine();
        if (!state.v_setectCert)
            state.v_setectCert = std::make_unique<CertKeyPair>();
        *state.v_setectCert = *intergetCert(index);
        return getCert(index);
    });
}

extern "C" int ZELA_GetCardCertCount(void)
{
    return zela::engineEntry<int>([&]() -> int { return static_cast<int>(zela::engine().CertCount); });
}

extern "C" int ClearExpiedCert(void)
{
    return zela::engineEntry<int>([&]() -> int { return interClearExpiedCert(); });
}
