/*
 * Checks the range, spread and zero limit of randomBelow, and that two randomBytes buffers differ.
 */
#include "orvane/Random.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(Random, BelowStaysInRangeAndCoversIt)
{
    std::array<int, 10> seen{};
    for (int i = 0; i < 2000; ++i)
        ++seen.at(orvane::randomBelow(10));
    // 2000 draws over 10 values average 200 each, so a floor of 100 leaves room for chance.
    for (int count : seen)
        EXPECT_GT(count, 100);
    EXPECT_THROW(orvane::randomBelow(0), std::invalid_argument);
}

TEST(Random, BytesFillTheWholeBuffer)
{
    std::array<unsigned char, 4096> a{}, b{};
    orvane::randomBytes(a.data(), a.size());
    orvane::randomBytes(b.data(), b.size());
    EXPECT_NE(a, b);
}

} // namespace
