/*
 * Fills a table of function pointers by looking up each listed name in a library.
 */
#include "PfxFunctions.h"

PfxFunctions PfxFunctions::bind(const LibraryHandle& library)
{
    PfxFunctions functions;
#define ORVANE_PFX_BIND(name) functions.name = reinterpret_cast<decltype(&::name)>(library.symbol(#name));
    ORVANE_PFX_FUNCTIONS(ORVANE_PFX_BIND)
#undef ORVANE_PFX_BIND
    return functions;
}
