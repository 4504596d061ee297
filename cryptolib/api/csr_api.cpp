// Exported certificate request and certificate import. Both leave the
// library without a selected certificate, since the token's contents
// changed: a new selection follows them.
#include "api/api_frame.h"
#include "api/zela_api.h"
#include "engine/csr.h"
#include "engine/engine_state.h"
#include "export_guard.h"

namespace {

// The last request's texts.
char OutBase64CSR[ZELA_REQUEST_ROOM] = "";
// Written together with the request text and only after mkreq returns 0, so the two buffers belong
// to the same request and a failed call leaves the earlier texts readable.
char OutBase64MAC[208] = "";

// Overwrites the pair in place instead of releasing it, so the engine keeps its object. Before the
// first selection the pointer is null and nothing is done.
void emptySelection()
{
    if (CertKeyPair *pair = zela::engine().v_setectCert.get())
        *pair = CertKeyPair{};
}

} // namespace

extern "C" int ZELA_MakePKCS10(int usage, int bits, const char *commonName)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::api::beginCall();
        char request[ZELA_REQUEST_ROOM] = "";
        char check[ZELA_CHECK_ROOM] = "";
        const int code = mkreq(usage, bits, 1, commonName, request, check);
        if (code == 0) {
            zela::copyText(OutBase64CSR, sizeof OutBase64CSR, request);
            zela::copyText(OutBase64MAC, sizeof OutBase64MAC, check);
        }
        // Runs whatever the code is, because a failed request may still have changed the token.
        emptySelection();
        return zela::api::endCall(code);
    });
}

extern "C" const char *ZELA_GetBase64CSR(void)
{
    // Hands out the static buffer itself: the caller must not free it, and the next successful
    // request overwrites it.
    return zela::engineEntry<const char *>([&]() -> const char * { return OutBase64CSR; });
}

extern "C" const char *ZELA_GetBase64MAC(void)
{
    return zela::engineEntry<const char *>([&]() -> const char * { return OutBase64MAC; });
}

extern "C" int ZELA_ImportCert(const char *base64Cert, const char *second)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::api::beginCall();
        const int code = store_certificate(base64Cert, second);
        emptySelection();
        return zela::api::endCall(code);
    });
}
