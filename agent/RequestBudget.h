#pragma once
// The bytes of request text the server holds across all its connections,
// against one limit, so that many large requests at once cannot take the
// agent's memory. The first bytes of every request are granted whatever the
// budget holds, so that pages' requests go on while large ones fill it.
#include <atomic>
#include <cstddef>

class RequestBudget {
public:
    // Bytes of one request granted whatever the budget holds.
    static constexpr std::size_t kAlwaysGranted = 64 * 1024;

    explicit RequestBudget(std::size_t limit) : limit_(limit) {}
    RequestBudget(const RequestBudget&) = delete;
    RequestBudget& operator=(const RequestBudget&) = delete;

    // Bytes taken from the budget: `bytes` more for a request that holds
    // `held`; false, and nothing taken, when that would pass the limit.
    [[nodiscard]] bool take(std::size_t held, std::size_t bytes);
    void giveBack(std::size_t bytes);

private:
    std::atomic<std::size_t> used_{0};
    std::size_t limit_;
};
