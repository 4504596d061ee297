// Exported login, logout and PIN change, for a token or for a PKCS#12 file
// standing in for it (token type 1).
#include "api/api_frame.h"
#include "api/zela_api.h"
#include "zela_codes.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "export_guard.h"
#include "engine/pkcs12_sign.h"

#include <cstring>

namespace {

using zela::pkcs12StandsIn;

// Room of the path of the last type-1 login.
constexpr std::size_t kPfxPathRoom = 1024;

} // namespace

extern "C" int ZELA_Login(const char *pin, const char *pfxPath)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::api::beginCallWithEmptyMessage();
        if (!pkcs12StandsIn())
            return zela::api::endCall(interlogin(pin));
        zela::EngineState &state = zela::engine();
        if (pfxPath != nullptr && std::strlen(pfxPath) >= kPfxPathRoom) {
            zela::startOperation();
            return zela::api::endCall(zela::fail(zela::kPkcs12FileError, "PKCS12 File Path Error!"));
        }
        state.m_PfxPath = pfxPath != nullptr ? pfxPath : "";
        return zela::api::endCall(loadPKCS12(state.m_PfxPath.c_str(), pin));
    });
}

extern "C" int ZELA_Logout(void)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::api::beginCall();
        if (pkcs12StandsIn()) {
            reSetPkcs12();
            return zela::api::endCall(0);
        }
        const int code = interlogout();
        // The token use ends here whatever the module said.
        interfinalize();
        return zela::api::endCall(code);
    });
}

extern "C" int ZELA_ChangePIN(const char *oldPin, const char *newPin)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::api::beginCallWithEmptyMessage();
        return zela::api::endCall(pkcs12StandsIn() ? 0 : interChangePIN(oldPin, newPin));
    });
}
