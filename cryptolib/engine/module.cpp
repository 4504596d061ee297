// The one loaded module context, its slot listing and the selected slot.
#include "engine/module.h"

#include "zela_codes.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "export_guard.h"

#include <dlfcn.h>

#include <cstring>

namespace {

constexpr std::size_t kLabelTextRoom = 4096; // what callers give interenumerate_slots

// A case-sensitive search of the whole path, so a directory name can match as well as the file
// name.
bool names(const std::string &path, const char *word)
{
    return path.find(word) != std::string::npos;
}

// Selects the slot the search finds; 0 or 0x9005.
template <class Search>
int selectSlot(const char *name, Search search)
{
    zela::startOperation();
    zela::EngineState &state = zela::engine();
    if (name == nullptr)
        return zela::fail(zela::kSlotSelectFailed, "no para slot data!!");
    if (state.slots.slots() == nullptr)
        return zela::fail(zela::kSlotSelectFailed, "no load slots!!");
    // The result is stored even when it is null, so a failed search also drops the previous
    // selection. The two checks above return earlier and leave that selection alone.
    state.slot = search(state.ctx.get(), state.slots.slots(), state.slots.nslots(), name);
    return state.slot != nullptr ? 0 : zela::failWithQueued(zela::kSlotSelectFailed);
}

} // namespace

namespace zela {

// The order of the tests decides the type. "HiCOSPKCS11" also contains "PKCS11", so it must be
// tested first: libHiCOSPKCS11.so gives 1, and would give 2 if the tests were swapped. For the
// same reason a path holding both "PKCS11" and "eToken" counts as kCardPkcs11.
int cardTypeOf(const std::string &modulePath)
{
    if (names(modulePath, "HiCOSPKCS11"))
        return kCardHiCOS;
    if (names(modulePath, "ZELAPKCS11") || names(modulePath, "PKCS11"))
        return kCardPkcs11;
    if (names(modulePath, "eToken"))
        return kCardEToken;
    if (names(modulePath, "GTTknP11"))
        return kCardGTTkn;
    return kCardOther;
}

int enumerateTokenLabels(std::string &labels)
{
    startOperation();
    EngineState &state = engine();
    if (!state.ctx)
        return fail(kSlotListFailed, "no load CTX!!");
    // The selection was found in the old listing, which is about to be replaced. Callers therefore
    // have to select a slot again after every enumeration.
    state.slot = nullptr;
    if (!state.slots.list(state.ctx.get()))
        return failWithQueued(kSlotListFailed);

    bool anyToken = false;
    for (unsigned int i = 0; i < state.slots.nslots(); ++i) {
        const PKCS11_TOKEN *token = state.slots.slots()[i].token;
        if (token == nullptr)
            continue;
        anyToken = true;
        // A token without a label still adds its comma, so the entries match the tokens: labels A,
        // none and B give "A,,B,". The text is appended, so the caller passes an empty string if
        // it wants only this listing.
        labels += token->label != nullptr ? token->label : "";
        labels += ',';
    }
    return anyToken ? 0 : fail(kSlotListFailed, "no token!!");
}

bool loadFirstModuleWithToken(std::string &firstLabel)
{
    for (const std::string &path : splitList(engine().v_pkcs11name)) {
        // Each attempt finalizes the module loaded before it, so at most one context is held while
        // the list is tried.
        if (interinitialize(path.c_str()) != 0)
            continue;
        std::string labels;
        if (enumerateTokenLabels(labels) != 0)
            continue; // the module stays loaded until the next one replaces it
        // Set only once a token was seen; if no module shows one, the earlier value stays. The
        // certificate import reads it to decide on deleting older certificates and on padding.
        v_CardType = cardTypeOf(path);
        // At least one comma is present after a successful listing. "A,B," yields "A"; a label
        // that itself contains a comma is cut there.
        firstLabel = labels.substr(0, labels.find(','));
        return true;
    }
    return false;
}

} // namespace zela

extern "C" int CheckFile(const char *path)
{
    return zela::engineEntry<int>([&]() -> int {
        if (path == nullptr)
            return 0;
        // RTLD_NOW resolves all symbols at once, so a library with a missing dependency or symbol
        // answers 0. Loading also runs the library's initialisers.
        void *handle = dlopen(path, RTLD_NOW);
        if (handle == nullptr) {
            // Reading the error clears it, so a later dlerror() does not report this probe.
            dlerror();
            return 0;
        }
        dlclose(handle);
        return 1;
    });
}

extern "C" int interinitialize(const char *path)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::startOperation();
        zela::ensureCryptoLoaded();
        if (path == nullptr)
            return zela::fail(zela::kModuleLoadFailed, "no pkcs11 driver!!");
        zela::EngineState &state = zela::engine();
        // The old module goes before the new one is tried, so a failed load leaves no context at
        // all. A null path returns earlier and keeps the old one.
        if (state.ctx)
            interfinalize();

        zela::CtxPtr context(PKCS11_CTX_new());
        if (!context)
            return zela::fail(zela::kModuleLoadFailed, "create PKCS11_CTX_new Error!!");
        // The context stays in the local owner until the load succeeds; the engine state never
        // holds one without a module.
        if (PKCS11_CTX_load(context.get(), path) != 0)
            return zela::fail(zela::kModuleLoadFailed, "create PKCS11_CTX_load Error!!");
        state.ctx = std::move(context);
        return 0;
    });
}

extern "C" void interfinalize(void)
{
    zela::engineEntry([&] {
        zela::EngineState &state = zela::engine();
        if (!state.ctx)
            return;
        // The slots close their sessions through the module, so they go first.
        state.slot = nullptr;
        state.slots.release();
        state.ctx.reset();
    });
}

// The path only chooses how the context is given up and is not compared with the loaded module. A
// null path counts as empty and takes the second branch; any path containing "PKCS11", HiCOSPKCS11
// included, takes the full reset.
extern "C" void interfinalize2(const char *path)
{
    zela::engineEntry([&] {
        zela::EngineState &state = zela::engine();
        if (!state.ctx)
            return;
        state.slot = nullptr;
        state.slots.release();
        const std::string modulePath = path != nullptr ? path : "";
        if (names(modulePath, "ZELAPKCS11") || names(modulePath, "PKCS11"))
            state.ctx.reset();
        else
            PKCS11_CTX_free(state.ctx.release()); // the module stays loaded
    });
}

extern "C" void setCtxNULL(void)
{
    zela::engineEntry([&] {
        // Forgotten, not released: the module stays loaded and initialised.
        (void)zela::engine().ctx.release();
    });
}

extern "C" int interenumerate_slots(char *out)
{
    return zela::engineEntry<int>([&]() -> int {
        if (out == nullptr) {
            // enumerateTokenLabels does this reset on the normal path; this early exit never
            // reaches it.
            zela::startOperation();
            return zela::fail(zela::kSlotListFailed, "para p error!!");
        }
        std::string labels;
        const int code = zela::enumerateTokenLabels(labels);
        if (code != 0)
            return code;
        // The labels are appended to what out holds, within the room callers give.
        const std::size_t used = strnlen(out, kLabelTextRoom);
        // The terminator needs a byte too, hence >=. With 4090 bytes used, 5 more fit (4095 plus
        // the terminator), while 6 are refused and out stays unchanged.
        if (used + labels.size() >= kLabelTextRoom)
            return zela::fail(zela::kSlotListFailed, "para p error!!");
        std::memcpy(out + used, labels.c_str(), labels.size() + 1);
        return 0;
    });
}

extern "C" int interselect_slot(const char *label)
{
    return zela::engineEntry<int>([&]() -> int { return selectSlot(label, PKCS11_find_token_by_label); });
}

extern "C" int interselect_slot_readerName(const char *readerName)
{
    return zela::engineEntry<int>([&]() -> int { return selectSlot(readerName, PKCS11_find_token_by_ReaderName); });
}

// The answer comes from the selected slot, not from v_CardType. Without a slot it returns 0 and
// leaves kNoSlot in the error pair, so callers tell the cause from getErrorCode.
extern "C" int GetCardType(void)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::startOperation();
        PKCS11_SLOT *slot = zela::engine().slot;
        if (slot == nullptr) {
            zela::fail(zela::kNoSlot, "no slot!!");
            return 0;
        }
        return PKCS11_CardType(slot);
    });
}
