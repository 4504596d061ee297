// The guard every exported builder runs its body in.
#ifndef ORVANE_ZELA_DER_ENTRY_H
#define ORVANE_ZELA_DER_ENTRY_H

#include <utility>

#include "orvane/CEntry.h"
#include "zela_der.h"

namespace zela::der {

// Runs body; an exception answers ZELA_DER_ALLOC_FAILED for a lack of
// memory and otherFailure for anything else.
template <class Body>
int guarded(Body &&body, int otherFailure = ZELA_DER_BAD_ARGUMENT) noexcept
{
    return orvane::guardedEntry(std::forward<Body>(body), [otherFailure](orvane::EntryFailure failure) {
        return failure == orvane::EntryFailure::OutOfMemory ? int{ZELA_DER_ALLOC_FAILED} : otherFailure;
    });
}

template <class Body>
void guardedVoid(Body &&body) noexcept
{
    orvane::guardedEntry(std::forward<Body>(body), [](orvane::EntryFailure) {});
}

} // namespace zela::der

#endif
