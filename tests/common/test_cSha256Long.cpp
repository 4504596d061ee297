// cSha256 past 2^32 bits of message, against OpenSSL's SHA-256. Each test
// hashes half a gigabyte, so they run under the "slow" label.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstddef>

#include "Sha256Reference.h"
#include "cSha256.h"

namespace {

using orvane::test::digestOf;
using orvane::test::pseudoRandom;
using orvane::test::Reference;
using orvane::test::reference;
using orvane::test::Vec;

// The length is counted in 64 bits: beyond 536870911 bytes (2^32 bits) the
// digest still matches. Pieces of 1 MiB plus an odd tail, streamed.
TEST(cSha256, BeyondFourGigabitsStreamed)
{
    const Vec chunk = pseudoRandom(1 << 20, 7);
    const std::size_t chunks = 513; // 513 MiB > 536870911 bytes
    const Vec tail = pseudoRandom(77, 8);
    cSha256 s;
    Reference r;
    s.init();
    for (std::size_t i = 0; i < chunks; ++i) {
        s.update(chunk.data(), static_cast<unsigned>(chunk.size()));
        r.update(chunk.data(), chunk.size());
    }
    s.update(tail.data(), static_cast<unsigned>(tail.size()));
    r.update(tail.data(), tail.size());
    s.final();
    EXPECT_EQ(digestOf(s), r.final());
}

// The same through hash() in one call of 2^29 bytes, the first length whose
// bit count no longer fits 32 bits (zero pages of an anonymous mapping, so no
// memory is committed).
TEST(cSha256, BeyondFourGigabitsInOneCall)
{
    for (const std::size_t n : {std::size_t{536870912}}) {
        void* map = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(map, MAP_FAILED);
        const auto* zeros = static_cast<const unsigned char*>(map);
        cSha256 s;
        EXPECT_TRUE(s.hash(zeros, static_cast<int>(n)));
        EXPECT_EQ(digestOf(s), reference(zeros, n)) << n;
        ::munmap(map, n);
    }
}

} // namespace
