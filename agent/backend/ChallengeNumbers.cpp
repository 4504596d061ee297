#include "ChallengeNumbers.h"

#include <system_error>

#include "orvane/Random.h"

namespace {

constexpr std::uint32_t kNumberBits = 0x7FFF7FFEu;

std::optional<std::uint32_t> systemRandomWord()
{
    std::uint32_t word = 0;
    try {
        orvane::randomBytes(&word, sizeof word);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    return word;
}

} // namespace

ChallengeNumbers::ChallengeNumbers(double mostAtOnce, double perSecond, RandomWord randomWord)
    : budget_(mostAtOnce, perSecond), randomWord_(randomWord ? std::move(randomWord) : RandomWord(systemRandomWord))
{
}

ChallengeNumbers& ChallengeNumbers::process()
{
    // Never destroyed: a back-end may draw while the process exits.
    static ChallengeNumbers& numbers = *new ChallengeNumbers;
    return numbers;
}

std::optional<std::int32_t> ChallengeNumbers::draw(RateBudget::Clock::time_point now)
{
    if (!budget_.spend(1, now))
        return std::nullopt;
    const std::optional<std::uint32_t> word = randomWord_();
    if (!word)
        return std::nullopt;
    // Masking whole bit fields of uniform random bits keeps each field uniform.
    return static_cast<std::int32_t>(*word & kNumberBits);
}
