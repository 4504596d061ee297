// Slots, tokens, the one session per slot and the slot-level token services.
#include "p11/p11_internal.h"
#include "export_guard.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Precondition for this and its callers: the slot has been through pkcs11_init_slot, since the
// result is null before that and after pkcs11_release_slot.
PKCS11_SLOT_private *slot_priv(PKCS11_SLOT *slot)
{
    return slot->priv;
}

// The slot's function list, or null (with an entry queued) when its context
// has no module loaded any more.
CK_FUNCTION_LIST *loaded_method(PKCS11_SLOT *slot, int function)
{
    CK_FUNCTION_LIST *method = p11::slot_method(slot);
    if (method == nullptr)
        P11err(function, P11_R_NO_INIT_LIBRARY);
    return method;
}

// Opens the slot's session unless it has one; CKR_OK when one is open.
CK_RV ensure_session(PKCS11_SLOT *slot, CK_FUNCTION_LIST *method)
{
    PKCS11_SLOT_private *priv = slot_priv(slot);
    // One session serves the whole slot: a second call leaves the module alone, and the callers go
    // on with the handle in priv->session.
    if (priv->haveSession)
        return CKR_OK;
    // The session is opened read-write whatever the caller wants, because C_SetPIN and C_InitPIN
    // refuse a read-only one. PKCS#11 demands CKF_SERIAL_SESSION in every call.
    const CK_RV rv =
        method->C_OpenSession(priv->id, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &priv->session);
    // The flag follows success only, so after a failed open the next call tries again instead of
    // using a dead handle.
    if (rv == CKR_OK)
        priv->haveSession = 1;
    return rv;
}

// The session for an operation that opens one when missing; when that
// fails, the entry names `function` with the reason "No session open".
bool session_for(PKCS11_SLOT *slot, int function, CK_FUNCTION_LIST **method)
{
    *method = loaded_method(slot, function);
    if (*method == nullptr)
        return false;
    if (ensure_session(slot, *method) != CKR_OK) {
        P11err(function, P11_R_NO_SESSION);
        return false;
    }
    return true;
}

// The slot's open session for an operation that does not open one.
bool open_session_of(PKCS11_SLOT *slot, int function, CK_FUNCTION_LIST **method)
{
    *method = loaded_method(slot, function);
    if (*method == nullptr)
        return false;
    if (!slot_priv(slot)->haveSession) {
        P11err(function, P11_R_NO_SESSION);
        return false;
    }
    return true;
}

// Queues the entry and gives -1, so that a caller can leave with `return fail(...)`. The code may
// be a module's CK_RV or one of the P11_R_ reasons.
int fail(int function, CK_RV rv)
{
    P11err(function, rv);
    return -1;
}

// Which key objects a token shows depends on the login state, so the cached key list is dropped
// around login and logout and the next listing searches again.
void drop_keys_of(PKCS11_SLOT *slot)
{
    if (slot->token != nullptr)
        pkcs11_destroy_keys(slot->token);
}

// Takes the pointer by reference to null it: a second release then frees null, which OPENSSL_free
// ignores.
void release_text(char *&text)
{
    OPENSSL_free(text);
    text = nullptr;
}

// The fields of CK_TOKEN_INFO are blank-padded and carry no terminator, hence the explicit sizes.
// Flags are reduced to exactly 0 or 1 because PKCS11_find_token compares them with `>`.
void describe_token(PKCS11_TOKEN *token, const CK_TOKEN_INFO &info)
{
    token->label = pkcs11_strdup(info.label, sizeof info.label);
    token->manufacturer = pkcs11_strdup(info.manufacturerID, sizeof info.manufacturerID);
    token->model = pkcs11_strdup(info.model, sizeof info.model);
    token->serialnr = pkcs11_strdup(info.serialNumber, sizeof info.serialNumber);
    token->initialized = (info.flags & CKF_TOKEN_INITIALIZED) ? 1 : 0;
    token->loginRequired = (info.flags & CKF_LOGIN_REQUIRED) ? 1 : 0;
    token->secureLogin = (info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) ? 1 : 0;
    token->userPinSet = (info.flags & CKF_USER_PIN_INITIALIZED) ? 1 : 0;
    token->readOnly = (info.flags & CKF_WRITE_PROTECTED) ? 1 : 0;
}

void free_token(PKCS11_SLOT *slot)
{
    if (slot->token == nullptr)
        return;
    // The contents go first, since they are reached through the structure freed on the next line.
    // The null set afterwards marks the slot as one without a token.
    pkcs11_destroy_token(slot->token);
    OPENSSL_free(slot->token);
    slot->token = nullptr;
}

// The last slot with a token for which `matches` holds; P11_R_NO_TOKEN when
// there is none.
template <class Match>
PKCS11_SLOT *last_token_slot(PKCS11_SLOT *slots, unsigned int nslots, Match matches)
{
    // A null array gives null with nothing queued, unlike a search that runs and finds no match.
    if (slots == nullptr)
        return nullptr;
    PKCS11_SLOT *found = nullptr;
    // The loop runs to the end on purpose: with matches at 0 and 2, the slot at 2 is the answer.
    // `matches` may use slot.token freely, as it is tested first.
    for (unsigned int i = 0; i < nslots; ++i)
        if (slots[i].token != nullptr && matches(slots[i]))
            found = &slots[i];
    if (found == nullptr)
        P11err(P11_F_FIND_TOKEN, P11_R_NO_TOKEN);
    return found;
}

// A null on either side is no match, so searching for a null label ends in P11_R_NO_TOKEN rather
// than in strcmp. The comparison is exact, case included.
bool same_text(const char *text, const char *wanted)
{
    return text != nullptr && wanted != nullptr && std::strcmp(text, wanted) == 0;
}

// The token's label as the blank-padded 32-character field of C_InitToken.
void label_field(const char *label, CK_UTF8CHAR (&field)[32])
{
    // "ABC" becomes three letters and 29 blanks; a label of 40 bytes is cut to its first 32. No
    // terminator is written, as C_InitToken expects none.
    std::memset(field, ' ', sizeof field);
    std::memcpy(field, label, std::min(std::strlen(label), sizeof field));
}

// Together with utf8(), a null PIN reaches the module as a null pointer with length 0, the form
// PKCS#11 defines for tokens that take the PIN on their own keypad.
CK_ULONG text_length(const char *text)
{
    return text != nullptr ? std::strlen(text) : 0;
}

// PKCS#11 declares its input text without const, so the const is cast away only to fit the
// signature.
CK_UTF8CHAR *utf8(const char *text)
{
    return reinterpret_cast<CK_UTF8CHAR *>(const_cast<char *>(text));
}

} // namespace

// ---- Listing ----

extern "C" int PKCS11_enumerate_slots(PKCS11_CTX *ctx, PKCS11_SLOT **slotsp, unsigned int *nslotsp)
{
    return zela::p11Entry<int>([&]() -> int {
        CK_FUNCTION_LIST *method = p11::ctx_method(ctx);
        if (method == nullptr)
            return fail(P11_F_ENUM_SLOTS, P11_R_NO_INIT_LIBRARY);

        CK_ULONG count = 0;
        // With a null buffer the call only reports how many slots there are. CK_FALSE includes
        // slots without a token, so empty readers are listed too.
        CK_RV rv = method->C_GetSlotList(CK_FALSE, nullptr, &count);
        if (rv != CKR_OK)
            return fail(P11_F_ENUM_SLOTS, rv);
        std::vector<CK_SLOT_ID> ids(count);
        // This call writes `count` again with the number of identifiers filled in. If a reader
        // vanished in between, the smaller number is the one used from here on.
        rv = method->C_GetSlotList(CK_FALSE, ids.data(), &count);
        if (rv != CKR_OK)
            return fail(P11_F_ENUM_SLOTS, rv);

        PKCS11_SLOT *slots = nullptr;
        // No slots is a success: the caller gets a null array and 0, which
        // PKCS11_release_all_slots accepts.
        if (count > 0) {
            // The memory must be zeroed: pkcs11_init_slot takes a null token as "none yet", and
            // the release after a failure frees whatever pointers it finds.
            slots = static_cast<PKCS11_SLOT *>(OPENSSL_zalloc(count * sizeof(PKCS11_SLOT)));
            if (slots == nullptr)
                return fail(P11_F_ENUM_SLOTS, CKR_HOST_MEMORY);
        }
        for (CK_ULONG i = 0; i < count; ++i) {
            if (pkcs11_init_slot(ctx, &slots[i], ids[i]) < 0) {
                // The failed slot may be half filled, so it is released as well: a failure at i =
                // 2 releases slots 0, 1 and 2. The caller's output variables have not been written
                // at this point.
                PKCS11_release_all_slots(ctx, slots, static_cast<unsigned int>(i + 1));
                return -1;
            }
        }
        *slotsp = slots;
        *nslotsp = static_cast<unsigned int>(count);
        return 0;
    });
}

// Expects a zeroed slot. It does not clean up after itself once priv is attached; on failure the
// caller has to release the slot.
extern "C" int pkcs11_init_slot(PKCS11_CTX *ctx, PKCS11_SLOT *slot, CK_SLOT_ID id)
{
    CK_FUNCTION_LIST *method = p11::ctx_method(ctx);
    if (method == nullptr)
        return fail(P11_F_ENUM_SLOTS, P11_R_NO_INIT_LIBRARY);
    CK_SLOT_INFO info{};
    // Asked before anything is allocated, so a failure here leaves the slot untouched.
    const CK_RV rv = method->C_GetSlotInfo(id, &info);
    if (rv != CKR_OK)
        return fail(P11_F_ENUM_SLOTS, rv);

    auto *priv = static_cast<PKCS11_SLOT_private *>(OPENSSL_zalloc(sizeof(PKCS11_SLOT_private)));
    if (priv == nullptr)
        return fail(P11_F_ENUM_SLOTS, CKR_HOST_MEMORY);
    priv->parent = ctx;
    priv->id = id;
    // Has to be attached before pkcs11_check_token runs, which reads the slot's id through it.
    slot->priv = priv;
    slot->description = pkcs11_strdup(info.slotDescription, sizeof info.slotDescription);
    slot->manufacturer = pkcs11_strdup(info.manufacturerID, sizeof info.manufacturerID);
    slot->removable = (info.flags & CKF_REMOVABLE_DEVICE) ? 1 : 0;
    // A reader without a token also gives 0 here, with slot->token null, and so stays in the list.
    return pkcs11_check_token(ctx, slot);
}

// Describes the slot's token afresh. An existing PKCS11_TOKEN structure is emptied and reused, so
// its address stays the same while its texts and cached lists are replaced; if the token is gone
// or cannot be read, the structure is freed and slot->token becomes null.
extern "C" int pkcs11_check_token(PKCS11_CTX *ctx, PKCS11_SLOT *slot)
{
    CK_FUNCTION_LIST *method = p11::ctx_method(ctx);
    if (method == nullptr)
        return fail(P11_F_CHECK_TOKEN, P11_R_NO_INIT_LIBRARY);
    PKCS11_TOKEN *token = slot->token;
    if (token != nullptr)
        pkcs11_destroy_token(token);
    else
        token = static_cast<PKCS11_TOKEN *>(OPENSSL_zalloc(sizeof(PKCS11_TOKEN)));
    slot->token = token;
    if (token == nullptr)
        return fail(P11_F_CHECK_TOKEN, CKR_HOST_MEMORY);

    CK_TOKEN_INFO info{};
    const CK_RV rv = method->C_GetTokenInfo(slot_priv(slot)->id, &info);
    // An absent or unrecognized token is a normal state of a reader, not an error: the slot loses
    // its token and nothing is queued.
    if (rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_TOKEN_NOT_RECOGNIZED) {
        free_token(slot);
        return 0;
    }
    if (rv != CKR_OK) {
        free_token(slot);
        return fail(P11_F_CHECK_TOKEN, rv);
    }
    // The private part points back to the slot, which is how the token-level functions find the
    // session and module again.
    token->priv = p11::ossl_new<PKCS11_TOKEN_private>(slot);
    if (token->priv == nullptr) {
        free_token(slot);
        return fail(P11_F_CHECK_TOKEN, CKR_HOST_MEMORY);
    }
    describe_token(token, info);
    return 0;
}

// Releases what the token holds but not the structure itself. Each field is nulled, so
// pkcs11_check_token can fill it again and free_token can free it.
extern "C" void pkcs11_destroy_token(PKCS11_TOKEN *token)
{
    // The private part owns the shared_ptr lists of certificates and keys, so it is made and
    // released with ossl_new and ossl_delete, not with a plain OPENSSL_free.
    p11::ossl_delete(token->priv);
    token->priv = nullptr;
    release_text(token->label);
    release_text(token->manufacturer);
    release_text(token->model);
    release_text(token->serialnr);
}

// Empties the slot without freeing it, because slots are elements of one array that
// PKCS11_release_all_slots frees as a whole.
extern "C" void pkcs11_release_slot(PKCS11_CTX *ctx, PKCS11_SLOT *slot)
{
    (void)ctx;
    PKCS11_SLOT_private *priv = slot_priv(slot);
    // Once the module is unloaded there is nothing left to close.
    CK_FUNCTION_LIST *method = p11::slot_method(slot);
    // priv is null when pkcs11_init_slot failed early. The call closes every session this
    // application has on the slot, not just the one in priv->session, and thereby ends the login.
    if (priv != nullptr && method != nullptr)
        method->C_CloseAllSessions(priv->id);
    OPENSSL_free(priv);
    OPENSSL_free(slot->manufacturer);
    OPENSSL_free(slot->description);
    free_token(slot);
    std::memset(slot, 0, sizeof *slot);
}

extern "C" void PKCS11_release_all_slots(PKCS11_CTX *ctx, PKCS11_SLOT *slots, unsigned int nslots)
{
    zela::p11Entry([&] {
        if (slots == nullptr)
            return;
        // `nslots` has to be the count given with the array: with a smaller one, the sessions and
        // texts of the remaining slots would not be released before the array goes.
        for (unsigned int i = 0; i < nslots; ++i)
            pkcs11_release_slot(ctx, &slots[i]);
        OPENSSL_free(slots);
    });
}

extern "C" CK_SLOT_ID PKCS11_get_slotid_from_slot(PKCS11_SLOT *slot)
{
    return zela::p11Entry<CK_SLOT_ID>([&]() -> CK_SLOT_ID { return slot_priv(slot)->id; });
}

// ---- Token searches ----

extern "C" PKCS11_SLOT *PKCS11_find_token(PKCS11_CTX *, PKCS11_SLOT *slots, unsigned int nslots)
{
    return zela::p11Entry<PKCS11_SLOT *>([&]() -> PKCS11_SLOT * {
        if (slots == nullptr)
            return nullptr;
        PKCS11_SLOT *best = nullptr;
        for (unsigned int i = 0; i < nslots; ++i) {
            const PKCS11_TOKEN *token = slots[i].token;
            if (token == nullptr)
                continue;
            const PKCS11_TOKEN *chosen = best != nullptr ? best->token : nullptr;
            // The first token found is taken; a later one replaces it only when all three flags
            // are greater, that is 1 against 0 each. A chosen token with flags 1, 0, 0 therefore
            // stays even against one with 1, 1, 1, since 1 > 1 fails for `initialized`.
            if (chosen == nullptr ||
                (token->initialized > chosen->initialized && token->userPinSet > chosen->userPinSet &&
                 token->loginRequired > chosen->loginRequired))
                best = &slots[i];
        }
        if (best == nullptr)
            P11err(P11_F_FIND_TOKEN, P11_R_NO_TOKEN);
        return best;
    });
}

extern "C" PKCS11_SLOT *PKCS11_find_token_by_label(PKCS11_CTX *, PKCS11_SLOT *slots, unsigned int nslots,
                                                   const char *label)
{
    return zela::p11Entry<PKCS11_SLOT *>([&]() -> PKCS11_SLOT * {
        return last_token_slot(slots, nslots,
                               [label](const PKCS11_SLOT &slot) { return same_text(slot.token->label, label); });
    });
}

extern "C" PKCS11_SLOT *PKCS11_find_token_by_ReaderName(PKCS11_CTX *, PKCS11_SLOT *slots, unsigned int nslots,
                                                        const char *readerName)
{
    return zela::p11Entry<PKCS11_SLOT *>([&]() -> PKCS11_SLOT * {
        // The reader name is compared with the slot's description, but a reader without a token is
        // passed over even when its name matches.
        return last_token_slot(
            slots, nslots, [readerName](const PKCS11_SLOT &slot) { return same_text(slot.description, readerName); });
    });
}

// ---- Session and login ----

extern "C" int PKCS11_open_session(PKCS11_SLOT *slot, int)
{
    return zela::p11Entry<int>([&]() -> int {
        CK_FUNCTION_LIST *method = loaded_method(slot, P11_F_OPEN_SESSION);
        if (method == nullptr)
            return -1;
        // Three results: 1 for a session that was already open, 0 for a new one, -1 for failure.
        // Callers therefore test for `< 0`, not for nonzero. The unnamed mode argument has no
        // effect.
        if (slot_priv(slot)->haveSession)
            return 1;
        const CK_RV rv = ensure_session(slot, method);
        // Queues the module's own code, where session_for would replace it with P11_R_NO_SESSION.
        return rv == CKR_OK ? 0 : fail(P11_F_OPEN_SESSION, rv);
    });
}

extern "C" int PKCS11_login(PKCS11_SLOT *slot, int rw, const char *pin)
{
    return zela::p11Entry<int>([&]() -> int {
        PKCS11_SLOT_private *priv = slot_priv(slot);
        // Comes before any check, so the cached keys are gone even when the login then fails; key
        // pointers from an earlier listing must not be used after this call.
        drop_keys_of(slot);
        // A login recorded on this slot is ended first, because C_Login would otherwise answer
        // CKR_USER_ALREADY_LOGGED_IN without checking the new PIN.
        if (priv->loggedIn && PKCS11_logout(slot) < 0)
            return -1;
        if (PKCS11_open_session(slot, rw) < 0)
            return -1;

        CK_FUNCTION_LIST *method = loaded_method(slot, P11_F_LOGIN);
        if (method == nullptr)
            return -1;
        const CK_RV rv = method->C_Login(priv->session, CKU_USER, utf8(pin), text_length(pin));
        if (rv == CKR_USER_ALREADY_LOGGED_IN) {
            // The token is logged in, but not by this call: nothing to report.
            priv->loggedIn = 1;
            // The caller still sees a failure, but as the flag is now set, the next PKCS11_login
            // logs out first and then really tries its PIN.
            return -1;
        }
        if (rv != CKR_OK)
            return fail(P11_F_LOGIN, rv);
        priv->loggedIn = 1;
        return 0;
    });
}

extern "C" int PKCS11_logout(PKCS11_SLOT *slot)
{
    return zela::p11Entry<int>([&]() -> int {
        drop_keys_of(slot);
        CK_FUNCTION_LIST *method = nullptr;
        // Does not open a session just to log out: without one the result is -1 with
        // P11_R_NO_SESSION.
        if (!open_session_of(slot, P11_F_LOGOUT, &method))
            return -1;
        const CK_RV rv = method->C_Logout(slot_priv(slot)->session);
        // A refused logout leaves loggedIn set, so the next login tries to log out again.
        if (rv != CKR_OK)
            return fail(P11_F_LOGOUT, rv);
        slot_priv(slot)->loggedIn = 0;
        return 0;
    });
}

// Asks the module for the session's state instead of relying on loggedIn. It opens no session, and
// whatever prevents an answer counts as not logged in.
extern "C" int PKCS11_is_logged_in(PKCS11_TOKEN *token)
{
    PKCS11_SLOT *slot = p11::token_slot(token);
    if (slot == nullptr)
        return 0;
    CK_FUNCTION_LIST *method = p11::slot_method(slot);
    if (method == nullptr || !slot_priv(slot)->haveSession)
        return 0;
    CK_SESSION_INFO info{};
    if (method->C_GetSessionInfo(slot_priv(slot)->session, &info) != CKR_OK)
        return 0;
    // Only the two user states count; a public session or a security officer's login gives 0.
    return info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS ? 1 : 0;
}

extern "C" int PKCS11_CardType(PKCS11_SLOT *slot)
{
    return zela::p11Entry<int>([&]() -> int {
        drop_keys_of(slot);
        // An already open session (result 1) is used as well, and it too is closed below, so the
        // slot has no session after this call.
        if (PKCS11_open_session(slot, 0) < 0)
            return -1;
        PKCS11_SLOT_private *priv = slot_priv(slot);
        CK_FUNCTION_LIST *method = p11::slot_method(slot);

        CK_SESSION_INFO info{};
        const CK_RV rv = method->C_GetSessionInfo(priv->session, &info);
        // Closing the slot's session also ends the login made on it; a flag left
        // set would make the next login fail for want of a session to log out.
        method->C_CloseSession(priv->session);
        priv->haveSession = 0;
        priv->loggedIn = 0;
        // The result is the session's device error or, if the query failed, the module's return
        // code: CKR_DEVICE_REMOVED comes back as 0x32, or 50. Nothing is queued for a failed
        // query.
        return static_cast<int>(rv == CKR_OK ? info.ulDeviceError : rv);
    });
}

// ---- PIN and token initialisation ----

extern "C" int PKCS11_change_pin(PKCS11_SLOT *slot, const char *oldPin, const char *newPin)
{
    // The session must already be open. C_SetPIN changes the PIN of whoever is logged in, or the
    // user's PIN when nobody is.
    return zela::p11Entry<int>([&]() -> int {
        CK_FUNCTION_LIST *method = nullptr;
        if (!open_session_of(slot, P11_F_CHANGE_PIN, &method))
            return -1;
        const CK_RV rv = method->C_SetPIN(slot_priv(slot)->session, utf8(oldPin), text_length(oldPin), utf8(newPin),
                                          text_length(newPin));
        return rv == CKR_OK ? 0 : fail(P11_F_CHANGE_PIN, rv);
    });
}

extern "C" int PKCS11_init_token(PKCS11_TOKEN *token, const char *soPin, const char *label)
{
    return zela::p11Entry<int>([&]() -> int {
        PKCS11_SLOT *slot = p11::token_slot(token);
        CK_FUNCTION_LIST *method = loaded_method(slot, P11_F_INIT_TOKEN);
        if (method == nullptr)
            return -1;
        CK_UTF8CHAR field[32];
        // The default name has 13 characters, so label_field adds 19 blanks.
        label_field(label != nullptr ? label : "PKCS#11 Token", field);
        // Works on the slot's id, not a session; PKCS#11 refuses it while a session with the token
        // is open. The texts and flags in `token` keep their old values until pkcs11_check_token
        // runs again.
        const CK_RV rv = method->C_InitToken(slot_priv(slot)->id, utf8(soPin), text_length(soPin), field);
        return rv == CKR_OK ? 0 : fail(P11_F_INIT_TOKEN, rv);
    });
}

extern "C" int PKCS11_init_userpin(PKCS11_TOKEN *token, const char *, const char *pin)
{
    return zela::p11Entry<int>([&]() -> int {
        PKCS11_SLOT *slot = p11::token_slot(token);
        CK_FUNCTION_LIST *method = loaded_method(slot, P11_F_INIT_PIN);
        if (method == nullptr)
            return -1;
        // A local handle, so the slot's own session and its haveSession flag are left as they are.
        // Login state is common to an application's sessions on a token, and C_InitPIN needs the
        // security officer's login to be in place.
        CK_SESSION_HANDLE session = 0;
        CK_RV rv =
            method->C_OpenSession(slot_priv(slot)->id, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
        if (rv != CKR_OK)
            return fail(P11_F_INIT_PIN, rv);
        // The second session is closed on every path, a failed C_InitPIN included.
        p11::SessionCall close(method, session, &CK_FUNCTION_LIST::C_CloseSession);
        rv = method->C_InitPIN(session, utf8(pin), text_length(pin));
        if (rv != CKR_OK)
            return fail(P11_F_INIT_PIN, rv);
        // Reached only after the PIN is set. Its result is ignored, and it ends the login for all
        // of the application's sessions on the token.
        method->C_Logout(session);
        return 0;
    });
}

extern "C" int PKCS11_init_pin(PKCS11_TOKEN *token, const unsigned char *pin, size_t len)
{
    return zela::p11Entry<int>([&]() -> int {
        PKCS11_SLOT *slot = p11::token_slot(token);
        CK_FUNCTION_LIST *method = nullptr;
        if (!open_session_of(slot, P11_F_INIT_PIN, &method))
            return -1;
        // Unlike PKCS11_init_userpin this uses the slot's open session, makes no logout, and takes
        // a counted PIN that needs no terminator.
        const CK_RV rv = method->C_InitPIN(slot_priv(slot)->session, const_cast<CK_UTF8CHAR *>(pin), len);
        return rv == CKR_OK ? 0 : fail(P11_F_INIT_PIN, rv);
    });
}

// ---- Random numbers ----

extern "C" int PKCS11_seed_random(PKCS11_SLOT *slot, const unsigned char *seed, unsigned int len)
{
    return zela::p11Entry<int>([&]() -> int {
        CK_FUNCTION_LIST *method = nullptr;
        if (!session_for(slot, P11_F_SEED_RANDOM, &method))
            return -1;
        const CK_RV rv = method->C_SeedRandom(slot_priv(slot)->session, const_cast<CK_BYTE *>(seed), len);
        if (rv != CKR_OK)
            return fail(P11_F_SEED_RANDOM, rv);
        // A successful seed also describes the token anew, so its cached lists and texts are
        // replaced; a failure there makes the whole call fail although the seed was accepted.
        return pkcs11_check_token(slot_priv(slot)->parent, slot);
    });
}

extern "C" int PKCS11_generate_random(PKCS11_SLOT *slot, unsigned char *buf, unsigned int len)
{
    return zela::p11Entry<int>([&]() -> int {
        CK_FUNCTION_LIST *method = nullptr;
        // A session opened here stays open for later calls.
        if (!session_for(slot, P11_F_GENERATE_RANDOM, &method))
            return -1;
        const CK_RV rv = method->C_GenerateRandom(slot_priv(slot)->session, buf, len);
        return rv == CKR_OK ? 0 : fail(P11_F_GENERATE_RANDOM, rv);
    });
}
