// Texts, card numbers, the BasicData object and random numbers of the
// selected token.
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "zela_codes.h"
#include "engine/module.h"

#include "p11/p11_internal.h"
#include "export_guard.h"

#include <openssl/err.h>

#include <cstring>

namespace {

// The serial number field has 16 bytes and no NUL of its own; in a zeroed buffer of 20 at least 4
// zero bytes remain to end the text.
constexpr std::size_t kCardNumberRoom = 20;
constexpr std::size_t kBasicDataRoom = 255;

// Rewrites buffer with the selected token's text, cut to maxChars.
template <std::size_t N>
const char *tokenText(char (&buffer)[N], char *PKCS11_TOKEN::*field, std::size_t maxChars)
{
    static_assert(N > 0, "room for the NUL");
    std::memset(buffer, 0, N);
    const PKCS11_TOKEN *token = zela::selectedToken();
    // The room passed on is the limit plus the NUL, or the whole buffer if that is smaller: for 16
    // characters it is 17. Without a token the buffer stays empty.
    if (token != nullptr)
        zela::copyText(buffer, maxChars + 1 < N ? maxChars + 1 : N, token->*field);
    // This is the engine's own buffer, so the caller must not free it, and the next call for the
    // same text overwrites it.
    return buffer;
}

// C_GetTokenInfo of the selected slot straight through the module's list.
// The record is cleared first, so fields a module leaves unset read blank.
bool readTokenInfo(CK_TOKEN_INFO &info)
{
    info = CK_TOKEN_INFO{};
    // Callers check that a slot is selected before they come here.
    PKCS11_SLOT *slot = zela::engine().slot;
    CK_FUNCTION_LIST *method = p11::slot_method(slot);
    return method != nullptr && method->C_GetTokenInfo(PKCS11_get_slotid_from_slot(slot), &info) == CKR_OK;
}

} // namespace

extern "C" const char *interGetTokenModel(void)
{
    // The limits of 16, 32 and 16 in these three functions are the widths of the model, label and
    // serial number fields in CK_TOKEN_INFO.
    return zela::engineEntry<const char *>(
        [&]() -> const char * { return tokenText(zela::engine().tokenModel, &PKCS11_TOKEN::model, 16); });
}

extern "C" const char *interGetTokenLabel(void)
{
    return zela::engineEntry<const char *>(
        [&]() -> const char * { return tokenText(zela::engine().tokenLabel, &PKCS11_TOKEN::label, 32); });
}

extern "C" const char *interGetTokenSerial(void)
{
    return zela::engineEntry<const char *>(
        [&]() -> const char * { return tokenText(zela::engine().tokenSerial, &PKCS11_TOKEN::serialnr, 16); });
}

extern "C" char *GetCHTGPKICardNo(void)
{
    return zela::engineEntry<char *>([&]() -> char * {
        zela::startOperation();
        // Made before the checks, so a failure still returns an empty text that the caller owns,
        // with the reason in the engine's error state. Null comes back only when the allocation
        // fails.
        char *number = zela::newZeroedText(kCardNumberRoom);
        if (number == nullptr)
            return nullptr;
        if (zela::engine().slot == nullptr) {
            zela::fail(zela::kCardNumberFailed, "GetPKICardNo no slot!!");
            return number;
        }
        CK_TOKEN_INFO info;
        if (!readTokenInfo(info)) {
            zela::fail(zela::kCardNumberFailed, "GetPKICardNo C_GetTokenInfo Error!!");
            return number;
        }
        // GTTknP11 tokens carry the card number in the last 8 characters.
        const std::size_t skip = v_CardType == zela::kCardGTTkn ? 8 : 0;
        // Copies 16 bytes, or the 8 from offset 8 when skip is 8. The zeroed buffer supplies the
        // NUL.
        std::memcpy(number, info.serialNumber + skip, sizeof info.serialNumber - skip);
        return number;
    });
}

extern "C" int GetZELAPKICardNo(char *sn, char *type)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::startOperation();
        if (sn == nullptr || type == nullptr)
            return zela::fail(zela::kBadParameter, "input para error!!");
        // Both texts are emptied before the later checks, so a failure past this point leaves no
        // stale content in them.
        sn[0] = '\0';
        type[0] = '\0';
        const zela::EngineState &state = zela::engine();
        if (state.slot == nullptr || !state.ctx)
            return zela::fail(zela::kZelaCardInfoFailed, "GetZELAPKICardNo no slot Error!!");
        CK_TOKEN_INFO info;
        if (!readTokenInfo(info))
            return zela::fail(zela::kZelaCardInfoFailed, "GetZELAPKICardNo C_GetTokenInfo Error!!");
        // The fields as stored, blanks included.
        std::memcpy(sn, info.manufacturerID, sizeof info.manufacturerID);
        // sn takes the manufacturer field and type the label. Both are 32 bytes wide without a
        // NUL, so each caller buffer needs at least 33 bytes.
        sn[sizeof info.manufacturerID] = '\0';
        std::memcpy(type, info.label, sizeof info.label);
        type[sizeof info.label] = '\0';
        return 0;
    });
}

extern "C" char *inter_GetBasicData(void)
{
    return zela::engineEntry<char *>([&]() -> char * {
        zela::startOperation();
        char *value = zela::newZeroedText(kBasicDataRoom);
        if (value == nullptr)
            return nullptr;
        PKCS11_TOKEN *token = zela::selectedToken();
        // Even without a token the caller gets an empty text to release, so success has to be
        // judged by the error state.
        if (token == nullptr) {
            zela::failWithLayerEntry(zela::kNoCert, zela::kEngineErrorFunction, P11_R_NO_TOKEN_SELECTED);
            return value;
        }
        // A token without the object gives the empty text and no error.
        PKCS11_find_Data_by_label(token, "BasicData", value);
        // Drops whatever the lookup queued, so that a later failure doesn't report it as its own
        // cause.
        ERR_clear_error();
        return value;
    });
}

extern "C" int GenRandomNumber(char **out, int *length)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::startOperation();
        if (out == nullptr || length == nullptr)
            return zela::fail(zela::kBadParameter, "input para error!!");
        *length = 8;
        const zela::EngineState &state = zela::engine();
        // By now *length is already 8, while *out is set only on success.
        if (!state.ctx || state.slot == nullptr)
            return zela::failWithLayerEntry(zela::kNoInitLibrary, zela::kEngineErrorFunction, P11_R_NO_INIT_LIBRARY);
        unsigned char bytes[8];
        // The random bytes come from the token, not from OpenSSL's generator as in
        // generate3DESkey. The 8 in *length counts these bytes; the hexadecimal text handed out
        // has two digits for each, and the caller owns it.
        if (PKCS11_generate_random(state.slot, bytes, sizeof bytes) != 0)
            return zela::failWithQueued(zela::kTokenRandomFailed);
        *out = ByteToStr(sizeof bytes, bytes);
        return 0;
    });
}
