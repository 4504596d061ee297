/*
 * Runs small bodies through guardedEntry and checks which int comes back when they return or
 * throw. failureCode numbers the failure kinds 1 to 3, so the result of a throwing body shows
 * which kind the guard picked.
 */
#include "orvane/CEntry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

int failureCode(orvane::EntryFailure failure)
{
    switch (failure) {
    case orvane::EntryFailure::OutOfMemory: return 1;
    case orvane::EntryFailure::BadArgument: return 2;
    case orvane::EntryFailure::Internal: return 3;
    }
    return 0;
}

TEST(GuardedEntry, ReturnsTheBodysValue)
{
    EXPECT_EQ(orvane::guardedEntry([] { return 42; }, failureCode), 42);
}

TEST(GuardedEntry, MapsEachExceptionToItsFailure)
{
    EXPECT_EQ(orvane::guardedEntry([]() -> int { throw std::bad_alloc(); }, failureCode), 1);
    EXPECT_EQ(orvane::guardedEntry([]() -> int { return static_cast<int>(std::vector<int>().at(3)); }, failureCode), 2);
    // Reserving past max_size throws std::length_error, a std::logic_error like the
    // std::out_of_range of at(3) above, yet it has to count as OutOfMemory and give 1 instead of
    // 2.
    EXPECT_EQ(orvane::guardedEntry(
                  []() -> int {
                      std::string s;
                      s.reserve(s.max_size() + 1);
                      return 0;
                  },
                  failureCode),
              1);
    EXPECT_EQ(orvane::guardedEntry([]() -> int { throw 7; }, failureCode), 3);
}

TEST(GuardedEntry, AFailingHandlerStillAnswersMinusOne)
{
    auto throwingHandler = [](orvane::EntryFailure) -> int { throw std::bad_alloc(); };
    EXPECT_EQ(orvane::guardedEntry([]() -> int { throw 1; }, throwingHandler), -1);
}

TEST(GuardedEntry, TestHookThrowsInsideTheNextBody)
{
    orvane::EntryFailure kind = orvane::EntryFailure::OutOfMemory;
    // The hook points at a local, so it must be used up before this test returns; the 0 of the
    // second call shows that it fires once.
    orvane::gThrowInNextEntry = &kind;
    bool ran = false;
    EXPECT_EQ(orvane::guardedEntry(
                  [&] {
                      ran = true;
                      return 0;
                  },
                  failureCode),
              1);
    EXPECT_FALSE(ran);
    EXPECT_EQ(orvane::guardedEntry([] { return 0; }, failureCode), 0);
}

} // namespace
