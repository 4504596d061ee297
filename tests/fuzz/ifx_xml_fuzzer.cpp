// The IFX XML signature on a page's texts: phase 1 on any message, Id list and
// signature Id (the input's NUL-separated fields after a first byte that
// picks SHA-1 or SHA-256), phase 2 on the message phase 1 made and on the raw
// message. A successful phase 1 must give a digest text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "xmlsig/ifxsign.h"

namespace {

int phase2(const char* message)
{
    return IFXSign2(message, "c2lnbmF0dXJl", "CN=Issuer", "0A1B", "CN=Subject", "Y2VydGlmaWNhdGU=");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    hash_type = data[0] & 1;
    const std::vector<std::string> texts = orvane::test::fields(data + 1, size - 1, 3);
    if (IFXSign1(texts[0].c_str(), texts[1].c_str(), texts[2].c_str()) == 0) {
        const char* digest = retSignatureInfoHash();
        orvane::test::require(digest != nullptr && std::strlen(digest) > 0);
        const std::string signedXml = retIFXSign1XML();
        phase2(signedXml.c_str());
    }
    phase2(texts[0].c_str());
    return 0;
}
