#pragma once
// The numbers N of the peer-authentication challenges of the whole process.
// The right answer to challenge N is the digest handed out with challenge
// N + 1, so no two numbers ever handed out may be next to each other: every
// N has its lowest bit clear, and N - 1 and N + 1, being odd, are never
// handed out. This needs no memory of the numbers drawn and holds for the
// whole run. A caller that draws challenges far faster than a page does is
// refused until the rate budget fills again.
#include <cstdint>
#include <functional>
#include <optional>

#include "RateBudget.h"

class ChallengeNumbers {
public:
    // Four random bytes; absent when the random source failed.
    using RandomWord = std::function<std::optional<std::uint32_t>()>;

    // Challenges that may be drawn at once, and how many more a second.
    static constexpr double kMostAtOnce = 256;
    static constexpr double kPerSecond = 16;

    // The system's cryptographic random source unless another is given.
    explicit ChallengeNumbers(double mostAtOnce = kMostAtOnce, double perSecond = kPerSecond,
                              RandomWord randomWord = {});

    // The numbers of this process, shared by every back-end.
    static ChallengeNumbers& process();

    // N = a * 65536 + b with a uniform in 0 to 32767 and b uniform over the
    // even numbers in 0 to 32766 (bits 0, 15 and 31 clear). Absent when the
    // random source failed or when challenges come too fast.
    std::optional<std::int32_t> draw(RateBudget::Clock::time_point now = RateBudget::Clock::now());

private:
    RateBudget budget_;
    RandomWord randomWord_;
};
