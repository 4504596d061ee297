#include "SecureRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace {

std::uint32_t randomWord()
{
    std::uint32_t word = 0;
    for (;;) {
        const ssize_t got = getrandom(&word, sizeof word, 0);
        if (got == static_cast<ssize_t>(sizeof word))
            return word;
        if (got < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "getrandom");
    }
}

} // namespace

std::uint32_t secureRandomBelow(std::uint32_t bound)
{
    if (bound == 0)
        throw std::invalid_argument("secureRandomBelow: bound 0");
    // Words at or above the largest multiple of bound are drawn again, so
    // that no remainder comes up more often than another.
    const std::uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    for (;;) {
        const std::uint32_t word = randomWord();
        if (word < limit)
            return word % bound;
    }
}
