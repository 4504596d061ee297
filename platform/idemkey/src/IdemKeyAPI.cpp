// The USB key library's four calls, for a machine without the vendor's
// library: no key is ever plugged in, so the agent falls back to the card.
#include "idemkey/IdemKeyAPI.h"

#include "orvane/CEntry.h"

#include <utility>

namespace {

constexpr int64_t kFailed = -1;

template <class Body>
int64_t guarded(Body&& body)
{
    return orvane::guardedEntry(std::forward<Body>(body), [](orvane::EntryFailure) { return kFailed; });
}

} // namespace

extern "C" int64_t ListDevs(char* buffer, uint64_t* length, uint64_t* count)
{
    return guarded([&]() -> int64_t {
        if (!buffer || !length || !count)
            return kFailed;
        *length = 0;
        *count = 0;
        return 0;
    });
}

extern "C" int64_t ConnectDev(const char*, int32_t*)
{
    return guarded([] { return kFailed; });
}

extern "C" int64_t CheckUserTouch(int32_t)
{
    return guarded([] { return kFailed; });
}

extern "C" int64_t DisconnectDev(int32_t)
{
    return guarded([] { return kFailed; });
}
