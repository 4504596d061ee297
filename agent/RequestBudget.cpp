/*
 * Counts held bytes in one atomic total, without a lock; each granted take needs a matching
 * giveBack of the same size.
 */
#include "RequestBudget.h"

bool RequestBudget::take(std::size_t held, std::size_t bytes)
{
    // A request holding 60000 bytes gets 5000 more regardless (65000 is within 65536), but 6000
    // more must fit the limit. Such grants still count, so the total can exceed the limit.
    const bool granted = held + bytes <= kAlwaysGranted;
    std::size_t used = used_.load();
    do {
        // A failed exchange reloads `used`, so the limit is tested again against the current
        // total.
        if (!granted && used + bytes > limit_)
            return false;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return true;
}

void RequestBudget::giveBack(std::size_t bytes)
{
    used_ -= bytes;
}
