#pragma once
// The guard every C entry point (exported function, JNI method) runs its body
// in: no exception reaches a C or Java caller. On an exception the guard calls
// onFailure with the kind of failure and returns what it returns.
//
//   extern "C" int ZELA_Foo(...) {
//       return orvane::guardedEntry([&] { return foo(...); },
//                                   [](orvane::EntryFailure f) { return setFailure(f); });
//   }
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace orvane {

enum class EntryFailure {
    OutOfMemory, // std::bad_alloc, std::length_error
    BadArgument, // std::invalid_argument, std::out_of_range
    Internal,    // any other exception
};

#ifdef ORVANE_TEST_HOOKS
// Tests set this to make the next guarded body throw before it runs.
inline thread_local EntryFailure* gThrowInNextEntry = nullptr;
#endif

template <class Body, class OnFailure>
auto guardedEntry(Body&& body, OnFailure&& onFailure) noexcept -> decltype(body())
{
    try {
#ifdef ORVANE_TEST_HOOKS
        if (EntryFailure* kind = std::exchange(gThrowInNextEntry, nullptr)) {
            if (*kind == EntryFailure::OutOfMemory)
                throw std::bad_alloc();
            if (*kind == EntryFailure::BadArgument)
                throw std::invalid_argument("test hook");
            throw std::runtime_error("test hook");
        }
#endif
        return std::forward<Body>(body)();
    } catch (const std::bad_alloc&) {
        return onFailure(EntryFailure::OutOfMemory);
    } catch (const std::length_error&) {
        return onFailure(EntryFailure::OutOfMemory);
    } catch (const std::invalid_argument&) {
        return onFailure(EntryFailure::BadArgument);
    } catch (const std::out_of_range&) {
        return onFailure(EntryFailure::BadArgument);
    } catch (...) {
        try {
            return onFailure(EntryFailure::Internal);
        } catch (...) {
            // onFailure itself failed (no memory for its text): answer the
            // failure value without a text.
            if constexpr (!std::is_void_v<decltype(body())>)
                return decltype(body())(-1);
        }
    }
    if constexpr (!std::is_void_v<decltype(body())>)
        return decltype(body())(-1);
}

} // namespace orvane
