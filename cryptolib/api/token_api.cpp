// Exported functions for the token type, the module list, the card and the
// token's information.
#include "api/api_frame.h"
#include "api/zela_api.h"
#include "zela_codes.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/module.h"
#include "export_guard.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Sets only the API message. The status queries report through their return value, so the API code
// stays as it was.
void reportNoToken()
{
    zela::copyText(zela::api::message(), zela::api::kErrorMsgRoom, "No Token!");
}

// Every card status query starts a new, empty selection.
void newSelection()
{
    zela::engine().v_setectCert = std::make_unique<CertKeyPair>();
}

} // namespace

extern "C" int ZELA_SetTokenType(int type, const char *moduleList)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::EngineState &state = zela::engine();
        state.v_TokenType = type;
        state.v_pkcs11name = moduleList != nullptr ? moduleList : "";
        // Replaces the attribute record that certificate parsing is handed, so values from earlier
        // certificates are dropped and pointers into the old record end here.
        state.diz_dsa = std::make_unique<DIZ_DSA_st>();
        // Set before the loop, so an empty list or one whose files all pass returns 0.
        zela::api::setCode(0);
        // Checks the files without loading a module. For the list "a.so,b.so" with b.so missing,
        // a.so passes, then the code becomes kNoDriverFile and the message "No b.so Pkcs11
        // driver!".
        for (const std::string &path : zela::splitList(state.v_pkcs11name)) {
            if (!CheckFile(path.c_str())) {
                zela::api::setCode(zela::kNoDriverFile);
                // Bounded by the message room, so a very long path is cut off and not written past
                // the buffer.
                std::snprintf(zela::api::message(), zela::api::kErrorMsgRoom, "No %s Pkcs11 driver!", path.c_str());
                // Stops at the first missing file, so the message names that one and later paths
                // are not checked.
                break;
            }
        }
        return zela::api::code();
    });
}

extern "C" int ZELA_GetCardStatus(void)
{
    return zela::engineEntry<int>([&]() -> int {
        // Returns ahead of everything below: with a PKCS#12 file no module is loaded, and the
        // current selection and message stay.
        if (zela::engine().v_TokenType == zela::kTokenTypePkcs12)
            return zela::kStatusPkcs12;
        std::string label;
        int result = zela::kStatusNoToken;
        // The order matters: the first call supplies the label by which the second selects the
        // slot, and when no module has a token the second is skipped.
        if (zela::loadFirstModuleWithToken(label) && interselect_slot(label.c_str()) == 0)
            result = 0;
        else
            reportNoToken();
        // Also done after a failure, so a later signature meets an empty pair and not one from an
        // earlier token.
        newSelection();
        return result;
    });
}

extern "C" int ZELA_GetCardStatus4ReaderName(const char *readerName)
{
    return zela::engineEntry<int>([&]() -> int {
        std::string label;
        int result = zela::kNoTokenInReader;
        // The label is needed only for the first call here; the slot is chosen by the reader's
        // name.
        if (zela::loadFirstModuleWithToken(label) && interselect_slot_readerName(readerName) == 0)
            result = 0;
        else
            reportNoToken();
        newSelection();
        return result;
    });
}

extern "C" int ZELA_GetCardType(void)
{
    return zela::engineEntry<int>([&]() -> int { return v_CardType; });
}

extern "C" const char *TokenGetModel(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return interGetTokenModel(); });
}

extern "C" const char *TokenGetLabel(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return interGetTokenLabel(); });
}

extern "C" const char *TokenGetSerial(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return interGetTokenSerial(); });
}

extern "C" char *ZELA_GetGPKICardNo(void)
{
    return zela::engineEntry<char *>([&]() -> char * {
        // Cards of the maker's own module carry no such number.
        char *number = v_CardType == zela::kCardPkcs11 ? zela::newText("") : GetCHTGPKICardNo();
        // The card number call returns a text and no code, so its outcome is taken from the
        // engine's pair, which has to happen after the call.
        zela::api::copyEngineMessage();
        zela::api::setCode(static_cast<int>(getErrorCode()));
        return number;
    });
}

// Asks for the number whatever the card type and leaves the API error pair alone, unlike
// ZELA_GetGPKICardNo.
extern "C" char *GetCardSerial(void)
{
    return zela::engineEntry<char *>([&]() -> char * { return GetCHTGPKICardNo(); });
}

extern "C" int ZELA_GetZELAPKICardInfo(void)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::api::beginCall();
        zela::EngineState &state = zela::engine();
        // The engine's own buffers are passed as the outputs, so the two getters below read them
        // directly without a further copy.
        return zela::api::endCall(GetZELAPKICardNo(state.ZELACardSN, state.ZELACardType));
    });
}

// Points at the engine's storage: the caller must not free it, and a later ZELA_GetZELAPKICardInfo
// call can change the text behind it.
extern "C" const char *ZELA_GetZELACardSN(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return zela::engine().ZELACardSN; });
}

extern "C" const char *ZELA_GetZELACardType(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return zela::engine().ZELACardType; });
}

extern "C" char *GetBasicData(void)
{
    return zela::engineEntry<char *>([&]() -> char * { return inter_GetBasicData(); });
}

extern "C" int ReInitToken(void)
{
    return zela::engineEntry<int>([&]() -> int { return zela::api::code(); });
}
