// Exported PC/SC reader queries.
#include "api/zela_api.h"
#include "engine/engine_state.h"
#include "export_guard.h"

#include <orvane/PcscContext.h>

#include <cstring>
#include <string>

namespace {

constexpr DWORD kStatusListRoom = 2048;

// The reader names, joined by ", "; empty when there are none or on failure.
std::string readerNames()
{
    orvane::PcscContext context;
    if (context.establish(SCARD_SCOPE_USER) != SCARD_S_SUCCESS)
        return {};
    // With no reader pcsc-lite fails here and leaves the size as it was.
    DWORD size = 0;
    if (SCardListReaders(context.get(), nullptr, nullptr, &size) != SCARD_S_SUCCESS || size <= 2)
        return {};
    std::string list(size, '\0');
    if (SCardListReaders(context.get(), nullptr, list.data(), &size) != SCARD_S_SUCCESS)
        return {};
    list.resize(size < list.size() ? size : list.size());

    std::string joined;
    for (const char *name = list.c_str(); *name != '\0'; name += std::strlen(name) + 1) {
        if (!joined.empty())
            joined += ", ";
        joined += name;
    }
    return joined;
}

} // namespace

extern "C" char *ZELA_GetReaderList(void)
{
    return zela::engineEntry<char *>([&]() -> char * { return zela::newText(readerNames()); });
}

extern "C" int ZELA_GetPCSCReaderStatus(void)
{
    return zela::engineEntry<int>([&]() -> int {
        orvane::PcscContext context;
        if (context.establish(SCARD_SCOPE_USER) != SCARD_S_SUCCESS)
            return 0;
        char list[kStatusListRoom] = {};
        DWORD size = kStatusListRoom;
        if (SCardListReaders(context.get(), nullptr, list, &size) != SCARD_S_SUCCESS)
            return 0;
        return strnlen(list, 2) >= 2 ? 1 : 0;
    });
}
