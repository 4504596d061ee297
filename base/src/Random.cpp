#include "orvane/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace orvane {

void randomBytes(void* out, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t got = ::getrandom(bytes, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
}

std::uint32_t randomBelow(std::uint32_t bound)
{
    if (bound == 0)
        throw std::invalid_argument("randomBelow: bound 0");
    // Words at or above the largest multiple of bound are drawn again, so no
    // remainder comes up more often than another.
    const std::uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    for (;;) {
        std::uint32_t word = 0;
        randomBytes(&word, sizeof word);
        if (word < limit)
            return word % bound;
    }
}

} // namespace orvane
