#include "orvane/OpenSslMemory.h"

#include <malloc.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "orvane/Secret.h"

namespace orvane {
namespace {

void* allocate(std::size_t size, const char*, int)
{
    return std::malloc(size);
}

// The whole usable block is wiped: OpenSSL may have written past the size it
// asked for only within what malloc handed out.
void release(void* block, const char*, int)
{
    if (block == nullptr)
        return;
    wipe(block, ::malloc_usable_size(block));
    std::free(block);
}

// A block that grows moves into a new one, so the old contents are wiped
// rather than left behind by realloc.
void* reallocate(void* block, std::size_t size, const char* file, int line)
{
    if (block == nullptr)
        return allocate(size, file, line);
    if (size == 0) {
        release(block, file, line);
        return nullptr;
    }
    void* const moved = std::malloc(size);
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, block, std::min(size, ::malloc_usable_size(block)));
    release(block, file, line);
    return moved;
}

} // namespace

bool wipeOpenSslMemoryOnFree() noexcept
{
    return CRYPTO_set_mem_functions(allocate, reallocate, release) == 1;
}

} // namespace orvane
