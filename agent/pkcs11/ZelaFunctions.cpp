#include "ZelaFunctions.h"

namespace {

template <typename Function>
Function* lookUp(const LibraryHandle& library, const char* name) {
    return reinterpret_cast<Function*>(library.symbol(name));
}

} // namespace

ZelaFunctions ZelaFunctions::bind(const LibraryHandle& library) {
    ZelaFunctions functions;
#define ORVANE_ZELA_BIND(name, type) functions.name = lookUp<type>(library, #name);
    ORVANE_ZELA_FUNCTIONS(ORVANE_ZELA_BIND)
#undef ORVANE_ZELA_BIND
    return functions;
}
