// Fuzzes what the PFX library reads from outside: the bytes of a PFX file
// (with a subject filter) and the base64 certificate or PKCS#7 text whose
// end-entity CN it finds. The first byte picks the entry and its form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pfx/pfx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t selector = data[0];
    const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    if ((selector & 1) == 0) {
        // The filter is the text after the last NUL, the file what is before.
        const std::size_t cut = rest.rfind('\0');
        const std::string file = cut == std::string::npos ? rest : rest.substr(0, cut);
        const std::string filter = cut == std::string::npos ? "" : rest.substr(cut + 1);
        PFX_LoadDerPfx(reinterpret_cast<const unsigned char *>(file.data()), static_cast<int>(file.size()), "password",
                       (selector & 2) != 0 ? filter.c_str() : nullptr);
    } else {
        PFX_parseEEX509CN(rest.c_str(), (selector & 2) != 0 ? 1 : 2);
        PFX_getEEX509CN();
    }
    return 0;
}
