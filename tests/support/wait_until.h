// Polls a condition until it holds or a time-out passes.
#ifndef ORVANE_TEST_SUPPORT_WAIT_UNTIL_H
#define ORVANE_TEST_SUPPORT_WAIT_UNTIL_H

#include <chrono>
#include <functional>
#include <thread>

namespace orvane::test {

// Checks the condition until it holds or the time-out passes.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace orvane::test

#endif
