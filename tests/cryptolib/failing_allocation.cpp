/*
 * Replaces the global allocation functions with ones built on malloc and free, so that a
 * per-thread flag can make operator new throw on one thread while others keep allocating.
 */
#include "failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool gAllocationsFail = false;

} // namespace

namespace orvane::test {

void failAllocations(bool fail)
{
    gAllocationsFail = fail;
}

} // namespace orvane::test

void *operator new(std::size_t size)
{
    if (gAllocationsFail)
        throw std::bad_alloc();
    // malloc(0) may return null, which would look like exhausted memory, so an empty request takes
    // one byte.
    if (void *block = std::malloc(size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}

void operator delete(void *block) noexcept
{
    std::free(block);
}

void operator delete(void *block, std::size_t) noexcept
{
    std::free(block);
}
