// The USB key library's four calls, for a machine without the vendor's
// library: no key is ever plugged in, so the agent falls back to the card.
#include "idemkey/IdemKeyAPI.h"

#include "idemkey/IdemKeyEntry.h"

using idemkey::kFailed;

extern "C" int64_t ListDevs(char* buffer, uint64_t* length, uint64_t* count)
{
    return idemkey::guardedCall([&]() -> int64_t {
        if (!buffer || !length || !count)
            return kFailed;
        *length = 0;
        *count = 0;
        return 0;
    });
}

extern "C" int64_t ConnectDev(const char*, int32_t*)
{
    return idemkey::guardedCall([] { return kFailed; });
}

extern "C" int64_t CheckUserTouch(int32_t)
{
    return idemkey::guardedCall([] { return kFailed; });
}

extern "C" int64_t DisconnectDev(int32_t)
{
    return idemkey::guardedCall([] { return kFailed; });
}
