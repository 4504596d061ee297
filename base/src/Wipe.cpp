/*
 * Both overloads end in OPENSSL_cleanse; the string one covers its whole capacity, leftovers past
 * size() included.
 */
#include "orvane/Secret.h"

#include <openssl/crypto.h>

namespace orvane {

void wipe(void* data, std::size_t size) noexcept
{
    if (data != nullptr && size != 0)
        OPENSSL_cleanse(data, size);
}

void wipe(std::string& text) noexcept
{
    wipe(text.data(), text.capacity());
    text.clear();
}

} // namespace orvane
