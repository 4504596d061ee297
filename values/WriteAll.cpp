/*
 * Loops over write(2) until the buffer is drained; when it returns false, part of the data may
 * already have been written.
 */
#include "WriteAll.h"

#include <unistd.h>

#include <cerrno>

bool writeAll(int fd, const void* data, std::size_t length)
{
    const auto* next = static_cast<const unsigned char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, next, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        next += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}
