// Login, logout and PIN change on the selected slot.
#include "zela_codes.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "export_guard.h"

namespace {

// How a refused PIN is reported: the module's result tells a wrong PIN from
// a locked one.
struct PinRefusal {
    // The two refusals carry their own code and text because the exported functions promise
    // different codes for the same PIN result.
    int incorrectCode;
    const char *incorrect;
    int lockedCode;
    const char *locked;
};

constexpr PinRefusal kPinCodeRefusal = {zela::kPinIncorrect, "PINCode Error!!", zela::kPinLocked, "PINCode Lock!!"};
// Both outcomes share one code here, so only the message tells a locked PIN from a wrong one.
constexpr PinRefusal kChangePinRefusal = {zela::kChangePinFailed, "pin error!!", zela::kChangePinFailed, "pin lock!!"};

// A login or PIN change the layer refused: the queued entry's text and
// `otherwise`, unless the module said the PIN is wrong or locked.
int pinFailure(int otherwise, const PinRefusal &refusal)
{
    // failWithQueued empties the OpenSSL queue after storing the text, so the reason has to come
    // back through packed; reading the queue afterwards would find nothing.
    unsigned long packed = 0;
    zela::failWithQueued(otherwise, &packed);
    switch (zela::reasonOf(packed)) {
    // fail overwrites the code and layer text that failWithQueued has just stored, so a wrong or
    // locked PIN shows the fixed message instead.
    case CKR_PIN_INCORRECT: return zela::fail(refusal.incorrectCode, refusal.incorrect);
    case CKR_PIN_LOCKED: return zela::fail(refusal.lockedCode, refusal.locked);
    // The pair already holds `otherwise` and the layer's own text, so it is left as it is.
    default: return otherwise;
    }
}

} // namespace

extern "C" int interlogin(const char *pin)
{
    return zela::engineEntry<int>([&]() -> int {
        // Clearing the queue first matters here: pinFailure decides from a queued entry, and one
        // left by an earlier call could pass for this login's result.
        zela::startOperation();
        if (pin == nullptr)
            return zela::fail(zela::kBadParameter, "no para login pwd!!");
        PKCS11_SLOT *slot = zela::engine().slot;
        if (slot == nullptr)
            return zela::fail(zela::kNoSlot, "no slot!!");
        if (PKCS11_login(slot, 1, pin) == 0)
            return 0;
        return pinFailure(zela::kLoginFailed, kPinCodeRefusal);
    });
}

extern "C" int interlogout(void)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::startOperation();
        PKCS11_SLOT *slot = zela::engine().slot;
        if (slot == nullptr)
            return zela::fail(zela::kNoSlot, "no slot!!");
        return PKCS11_logout(slot) == 0 ? 0 : zela::failWithQueued(zela::kLogoutFailed);
    });
}

extern "C" int interChangePIN(const char *oldPin, const char *newPin)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::startOperation();
        if (oldPin == nullptr || newPin == nullptr)
            return zela::fail(zela::kBadParameter, "no para!!");
        PKCS11_SLOT *slot = zela::engine().slot;
        if (slot == nullptr)
            return zela::fail(zela::kNoSlot, "no slot!!");
        if (PKCS11_change_pin(slot, oldPin, newPin) == 0)
            return 0;
        // With this table a wrong old PIN answers kPinIncorrect and a locked one kPinLocked, as in
        // interlogin; change_pin answers kChangePinFailed for both.
        return pinFailure(zela::kChangePinFailed, kPinCodeRefusal);
    });
}

extern "C" int change_pin(const char *oldPin, const char *newPin)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::startOperation();
        if (oldPin == nullptr)
            return zela::fail(zela::kChangePinFailed, "no oldpin!!");
        if (newPin == nullptr)
            return zela::fail(zela::kChangePinFailed, "no newpin!!");
        const zela::EngineState &state = zela::engine();
        // setCtxNULL forgets the context but leaves the selected slot set, so a slot alone does
        // not prove that a context is loaded.
        if (!state.ctx || state.slot == nullptr)
            return zela::fail(zela::kChangePinFailed, "no load CTX!!");
        if (PKCS11_change_pin(state.slot, oldPin, newPin) == 0)
            return 0;
        return pinFailure(zela::kChangePinFailed, kChangePinRefusal);
    });
}
