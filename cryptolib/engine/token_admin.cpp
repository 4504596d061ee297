// Token and PIN initialisation, for the card types whose modules allow it.
#include "zela_codes.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "export_guard.h"
#include "orvane/Secret.h"

#include <openssl/crypto.h>

#include <cstring>

namespace {

// The PIN of Init_PIN: two fixed bytes, then eight from hexadecimal digits.
constexpr unsigned char kPinPrefix[] = {0x00, 0xC7};
constexpr int kPinDigitBytes = 8;
constexpr std::size_t kPinLength = sizeof kPinPrefix + kPinDigitBytes;
// Longest hexadecimal text accepted (the 270 bytes of the PIN area).
constexpr std::size_t kMaxPinDigits = 2 * 270;

bool allowsTokenSetup(int cardType)
{
    return cardType == 4 || cardType == 5 || cardType == 6;
}

// The selected token of the loaded module, or null.
PKCS11_TOKEN *loadedToken()
{
    return zela::engine().ctx ? zela::selectedToken() : nullptr;
}

// Token and user-PIN set-up: the card type, the arguments and the module
// are checked, each refusal queued under the operation's function code, then
// the step runs on the selected token.
template <class Step>
int setUpToken(int cardType, bool argumentsGiven, int function, int unsupportedCode, Step step)
{
    zela::startOperation();
    if (!allowsTokenSetup(cardType))
        return zela::failWithLayerEntry(unsupportedCode, P11_F_INIT_PIN, P11_R_NOT_SUPPORTED);
    if (!argumentsGiven)
        return zela::failWithLayerEntry(zela::kBadParameter, function, CKR_ARGUMENTS_BAD);
    PKCS11_TOKEN *token = loadedToken();
    if (token == nullptr)
        return zela::failWithLayerEntry(zela::kTokenSetupFailed, function, CKR_GENERAL_ERROR);
    return step(token) == 0 ? 0 : zela::failWithQueued(zela::kTokenSetupFailed);
}

} // namespace

extern "C" int interReInitToken(int cardType, const char *label, const char *soPin)
{
    return zela::engineEntry<int>([&]() -> int {
        return setUpToken(cardType, label != nullptr && soPin != nullptr, P11_F_INIT_TOKEN, zela::kTokenSetupFailed,
                          [&](PKCS11_TOKEN *token) { return PKCS11_init_token(token, soPin, label); });
    });
}

extern "C" int interSetUserPin(int cardType, const char *unused, const char *newPin)
{
    return zela::engineEntry<int>([&]() -> int {
        return setUpToken(cardType, newPin != nullptr, P11_F_INIT_PIN, zela::kPinSetupFailed,
                          [&](PKCS11_TOKEN *token) { return PKCS11_init_userpin(token, unused, newPin); });
    });
}

extern "C" int Init_PIN(const char *hexPin)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::startOperation();
        // Fewer than 16 digits would leave PIN bytes unset.
        const std::size_t digits = hexPin != nullptr ? strnlen(hexPin, kMaxPinDigits + 1) : 0;
        if (hexPin == nullptr || digits < 2 * kPinDigitBytes || digits > kMaxPinDigits)
            return zela::fail(zela::kNoPin, "");

        unsigned char pin[kPinLength];
        std::memcpy(pin, kPinPrefix, sizeof kPinPrefix);
        ACSII2BYTE(hexPin, pin + sizeof kPinPrefix, kPinDigitBytes);

        int code = 0;
        PKCS11_TOKEN *token = loadedToken();
        if (token == nullptr)
            code = zela::failWithLayerEntry(zela::kNoInitLibrary, zela::kEngineErrorFunction, P11_R_NO_INIT_LIBRARY);
        else if (PKCS11_init_pin(token, pin, sizeof pin) != 0)
            code = zela::failWithQueued(zela::kPinSetupFailed);
        orvane::wipe(pin, sizeof pin);
        return code;
    });
}
