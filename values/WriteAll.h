#pragma once
// Writing a whole buffer to a file descriptor.
#include <cstddef>

// Writes all `length` bytes to fd, through short writes and interruptions;
// false when a write fails.
[[nodiscard]] bool writeAll(int fd, const void* data, std::size_t length);
