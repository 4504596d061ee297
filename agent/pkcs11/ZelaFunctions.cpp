/*
 * Fills the whole pointer table by expanding the header's name list once, so each pointer is
 * looked up under its own declared name and type.
 */
#include "ZelaFunctions.h"

namespace {

template <typename FunctionPointer>
FunctionPointer lookUp(const LibraryHandle& library, const char* name)
{
    return reinterpret_cast<FunctionPointer>(library.symbol(name));
}

} // namespace

ZelaFunctions ZelaFunctions::bind(const LibraryHandle& library)
{
    ZelaFunctions functions;
#define ORVANE_ZELA_BIND(name) functions.name = lookUp<decltype(&::name)>(library, #name);
    ORVANE_ZELA_FUNCTIONS(ORVANE_ZELA_BIND)
#undef ORVANE_ZELA_BIND
    return functions;
}
