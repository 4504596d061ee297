#pragma once
// One owning pointer for every OpenSSL object: the object is freed with its
// own free function when the pointer goes.
//   orvane::OsslPtr<X509, X509_free> cert(PEM_read_bio_X509(...));
#include <memory>

namespace orvane {

template <auto FreeFunction>
struct OpenSslFree {
    template <class T>
    void operator()(T* object) const noexcept
    {
        FreeFunction(object);
    }
};

template <class T, auto FreeFunction>
using OsslPtr = std::unique_ptr<T, OpenSslFree<FreeFunction>>;

} // namespace orvane
