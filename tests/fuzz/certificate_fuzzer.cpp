// Certificate parsing as a page's "ParserCert" reaches it: the base64 of any
// bytes through ZELA_ParserCert (which parses the DER with parserX59 and
// parserX509 into the verified-certificate texts), then every text getter.
// The input becomes the page's text as orvane::test::pageText says.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzInput.h"
#include "api/zela_api.h"

namespace {

void readText(const char* text)
{
    if (text)
        orvane::test::require(std::strlen(text) < (1u << 24));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text = orvane::test::pageText(data, size);
    if (ZELA_ParserCert(text.c_str()) != 0)
        return 0;
    readText(ZELA_GetVerifiedCertB64());
    readText(ZELA_GetVerifiedCertSerial());
    readText(ZELA_GetVerifiedCertSubject());
    readText(ZELA_GetVerifiedCertIssuer());
    readText(ZELA_GetVerifiedCertNotBefore());
    readText(ZELA_GetVerifiedCertNotAfter());
    return 0;
}
