// The token library with one certificate that cannot be read: every function
// is the real library's (linked in, and found through this one), except that
// getCert fails for the entry whose common name the environment variable
// ORVANE_UNREADABLE_CERT_CN names. The real read runs first, so a caller that
// ignored the failure would go on with that entry's own texts.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "api/zela_api.h"

extern "C" __attribute__((visibility("default"))) int getCert(int index)
{
    // The real library's function, the next one after this in the search order.
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "getCert"));
    if (real == nullptr)
        return -1;
    const int code = real(index);
    const char* unreadable = std::getenv("ORVANE_UNREADABLE_CERT_CN");
    const char* read = code == 0 ? ZELA_GetSelectedCertCN() : nullptr;
    if (unreadable != nullptr && read != nullptr && std::strcmp(read, unreadable) == 0)
        return -1;
    return code;
}
