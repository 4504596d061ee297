/*
 * Creates the one engine state on first use and manages the slot listing through which the
 * selected token is reached.
 */
#include "engine/engine_state.h"

namespace zela {

EngineState &engine()
{
    static EngineState *const state = new EngineState;
    return *state;
}

PKCS11_TOKEN *selectedToken()
{
    PKCS11_SLOT *slot = engine().slot;
    return slot != nullptr ? slot->token : nullptr;
}

void forgetTokenLists(PKCS11_TOKEN *token)
{
    pkcs11_destroy_keys(token);
    pkcs11_destroy_certs(token);
}

bool SlotListing::list(PKCS11_CTX *context)
{
    // Slot pointers taken from the old listing are invalid from here on, even when the enumeration
    // below fails.
    release();
    PKCS11_SLOT *listed = nullptr;
    unsigned int count = 0;
    if (PKCS11_enumerate_slots(context, &listed, &count) != 0)
        return false;
    ctx_ = context;
    slots_ = listed;
    nslots_ = count;
    return true;
}

void SlotListing::release()
{
    if (slots_ != nullptr)
        PKCS11_release_all_slots(ctx_, slots_, nslots_);
    // With the members reset, a repeated release, such as the destructor's, does nothing.
    ctx_ = nullptr;
    slots_ = nullptr;
    nslots_ = 0;
}

} // namespace zela
