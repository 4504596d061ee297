#pragma once
// The guard every call of a USB key library runs in: an exception answers
// the library's failure value, -1, instead of reaching the caller.
#include <stdint.h>

#include <utility>

#include "orvane/CEntry.h"

namespace idemkey {

constexpr int64_t kFailed = -1;

template <class Body>
int64_t guardedCall(Body&& body)
{
    return orvane::guardedEntry(std::forward<Body>(body), [](orvane::EntryFailure) { return kFailed; });
}

} // namespace idemkey
