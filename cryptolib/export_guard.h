// The guard every exported function of the library runs its body in, so no
// exception reaches a C or Java caller. A failed body answers the function's
// own failure, recorded by its layer:
//   - the engine and the ZELA_ functions: the parameter code 0x9024 with
//     "input para error!!" in both error pairs, or -1 for any other failure;
//   - the PKCS#11 layer: an entry on OpenSSL's error queue ("Host memory
//     error", "Invalid arguments", "Function failed") and -1;
//   - the base64 codec and the XML signature: -1, nothing else written.
// Functions answering a pointer answer null, sizes and counts answer 0.
#ifndef ORVANE_ZELA_EXPORT_GUARD_H
#define ORVANE_ZELA_EXPORT_GUARD_H

#include "orvane/CEntry.h"

#include <type_traits>
#include <utility>

namespace zela {

// Records a failed body in the layer's error state; returns the code that
// an integer answer carries.
long recordEngineFailure(orvane::EntryFailure failure) noexcept;
long recordP11Failure(orvane::EntryFailure failure) noexcept;
inline long recordNothing(orvane::EntryFailure) noexcept
{
    return -1;
}

template <class R>
R failedAnswer(long code) noexcept
{
    if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else if constexpr (std::is_signed_v<R>)
        return static_cast<R>(code);
    else
        return R{};
}

template <class R, class Body>
R guardedExport(long (*record)(orvane::EntryFailure) noexcept, Body &&body) noexcept
{
    return orvane::guardedEntry(std::forward<Body>(body), [record](orvane::EntryFailure failure) -> R {
        const long code = record(failure);
        if constexpr (!std::is_void_v<R>)
            return failedAnswer<R>(code);
        else
            static_cast<void>(code);
    });
}

template <class R = void, class Body>
R engineEntry(Body &&body) noexcept
{
    return guardedExport<R>(recordEngineFailure, std::forward<Body>(body));
}

template <class R = void, class Body>
R p11Entry(Body &&body) noexcept
{
    return guardedExport<R>(recordP11Failure, std::forward<Body>(body));
}

template <class R = void, class Body>
R plainEntry(Body &&body) noexcept
{
    return guardedExport<R>(recordNothing, std::forward<Body>(body));
}

} // namespace zela

#endif
