// PKCS#7 verification as a page's "VerifyPKCS7" reaches it: the base64 of any
// bytes through ZELA_VerifyPKCS7, then the verified content and signer texts.
// The input becomes the page's text as orvane::test::pageText says.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzInput.h"
#include "api/zela_api.h"
#include "engine/engine.h"

// Verification needs the library's OpenSSL tables, which a page's first
// token call loads; initialising with no module loads them and fails.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    interinitialize(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text = orvane::test::pageText(data, size);
    if (ZELA_VerifyPKCS7(text.c_str()) != 0)
        return 0;
    const char* content = ZELA_GetVerifiedContent();
    orvane::test::require(content != nullptr);
    orvane::test::require(std::strlen(ZELA_GetVerifiedCertSubject()) < (1u << 24));
    return 0;
}
