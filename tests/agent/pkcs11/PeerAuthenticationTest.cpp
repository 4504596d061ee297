// The challenge and its answer, checked against SHA-256 computed with OpenSSL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "ChallengeNumbers.h"
#include "PeerAuthentication.h"
#include "TokenTestSupport.h"

namespace {

using namespace std::chrono_literals;
using orvane::test::digestFor;

const std::string kText = "A1B2C3D4-E5F6-0718-293A";

PeerAuthentication::NumberSource fixedNumber(std::int32_t n)
{
    // The source gives the same number at each draw, so a test can work out the expected digest
    // beforehand.
    return [n] { return std::optional<std::int32_t>(n); };
}

std::string lowerCased(std::string text)
{
    // The parameter is an unsigned char because tolower is undefined for negative values other
    // than EOF, which a plain char could hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

TEST(PeerAuthenticationTest, TheChallengeIsTheDigestForNThenN)
{
    PeerAuthentication peer(kText, fixedNumber(0x00012345));
    // The digest is followed by a hyphen and N in decimal: 0x00012345 is 74565. Drawing the
    // challenge alone must not open the gate, as the next check shows.
    EXPECT_EQ(peer.GetServerAuth(), digestFor(kText, 0x00012345) + "-74565");
    EXPECT_EQ(peer.GetAuthenState(), codes::kNotAuthenticated);
}

TEST(PeerAuthenticationTest, OnlyTheUpperCaseDigestForNPlusOnePasses)
{
    const std::int32_t n = 0x00012345;
    const std::string right = digestFor(kText, n + 1);
    struct Case {
        const char* name;
        std::string response;
        int expected;
    };
    // A hyphen and number after the full digest do no harm, while 63 of its 64 characters are not
    // enough. The digest for N is part of the challenge itself, so accepting it would let a page
    // answer without knowing the text.
    const Case cases[] = {
        {"right", right, 0},
        {"right, then a hyphen and a number", right + "-74566", 0},
        {"lower case", lowerCased(right), 3003},
        {"the digest for N itself", digestFor(kText, n), 3003},
        {"one character short", right.substr(0, 63), 3003},
        {"empty", "", 3003},
        {"another text's digest", digestFor("other", n + 1), 3003},
    };
    for (const Case& c : cases) {
        // A new object for each case keeps an earlier pass from hiding a failure. The state
        // afterwards must equal the code that the check returned.
        PeerAuthentication peer(kText, fixedNumber(n));
        peer.GetServerAuth();
        EXPECT_EQ(peer.VerifyServerResponse(c.response), c.expected) << c.name;
        EXPECT_EQ(peer.GetAuthenState(), c.expected) << c.name;
    }
}

TEST(PeerAuthenticationTest, AWrongAnswerOrANewChallengeClosesTheGateAgain)
{
    PeerAuthentication peer(kText, fixedNumber(7));
    const std::string right = orvane::test::responseTo(kText, peer.GetServerAuth());
    ASSERT_EQ(peer.VerifyServerResponse(right), 0);
    EXPECT_EQ(peer.VerifyServerResponse("wrong"), 3003);
    // A wrong answer closes the gate but does not use up the challenge: the right answer to the
    // same N opens it again.
    EXPECT_EQ(peer.VerifyServerResponse(right), 0);

    PeerAuthentication fresh(kText);
    const std::string first = fresh.GetServerAuth();
    ASSERT_EQ(fresh.VerifyServerResponse(orvane::test::responseTo(kText, first)), 0);
    std::string second;
    // The numbers are random, so the second could equal the first. The old answer would then be
    // right, and the refusal below would fail by chance.
    do
        second = fresh.GetServerAuth();
    while (orvane::test::challengeNumberOf(second) == orvane::test::challengeNumberOf(first));
    // A new challenge takes back the earlier pass at once and leaves 3001; a wrong answer then
    // turns that into 3003.
    EXPECT_EQ(fresh.GetAuthenState(), 3001);
    EXPECT_EQ(fresh.VerifyServerResponse(orvane::test::responseTo(kText, first)), 3003);
    EXPECT_EQ(fresh.VerifyServerResponse(orvane::test::responseTo(kText, second)), 0);
}

TEST(PeerAuthenticationTest, NoAnswerPassesBeforeAChallengeWasDrawn)
{
    // N starts at 0: the answer for 1 is the same in every session, so it
    // must not open the gate until the page has drawn a challenge.
    PeerAuthentication peer(kText, [] { return std::optional<std::int32_t>(0); });
    EXPECT_EQ(peer.VerifyServerResponse(digestFor(kText, 1)), 3003);
    EXPECT_EQ(peer.GetAuthenState(), 3003);
    // The same digest passes once N = 0 has been drawn, so the refusal above came from the missing
    // challenge and not from a wrong digest.
    peer.GetServerAuth();
    EXPECT_EQ(peer.VerifyServerResponse(digestFor(kText, 1)), 0);
}

TEST(PeerAuthenticationTest, TheLargestNIsAnsweredWithTheDigitsOfNPlusOne)
{
    // Both 16-bit halves are at 32767, which gives 0x7FFF7FFF or 2147450879. N + 1 is 0x7FFF8000,
    // which still fits a signed 32-bit number. The hyphen in the expected challenge is the
    // separator, not a minus sign.
    const std::int32_t largest = 32767 * 65536 + 32767;
    PeerAuthentication peer(kText, fixedNumber(largest));
    EXPECT_EQ(peer.GetServerAuth(), digestFor(kText, 0x7FFF7FFF) + "-2147450879");
    EXPECT_EQ(peer.VerifyServerResponse(orvane::test::sha256Hex(kText + "-7FFF8000")), 0);
}

TEST(PeerAuthenticationTest, RandomChallengesKeepBits15And31ClearAndTheirForm)
{
    PeerAuthentication peer(kText);
    for (int i = 0; i < 64; ++i) {
        const std::string challenge = peer.GetServerAuth();
        // The shortest challenge has 64 digest characters, the hyphen and one digit, 66 in all.
        // Stopping here on a shorter one keeps the index below within the string.
        ASSERT_GE(challenge.size(), 66u);
        ASSERT_EQ(challenge[64], '-') << challenge;
        const std::uint32_t n = orvane::test::challengeNumberOf(challenge);
        EXPECT_EQ(challenge.substr(65), std::to_string(n)) << "no leading zeros or sign: " << challenge;
        // The mask has just bits 15 and 31 set. With bit 31 clear N is never negative, and with
        // bit 15 clear adding 1 carries no further than bit 15.
        EXPECT_EQ(n & 0x80008000u, 0u) << challenge;
        EXPECT_EQ(challenge.substr(0, 64), digestFor(kText, n));
    }
}

TEST(PeerAuthenticationTest, WithoutTheSharedTextNoAnswerPasses)
{
    // A missing text must not count as an empty one: the digest made from "" for N + 1 = 6 has to
    // fail as well.
    PeerAuthentication peer(std::nullopt, fixedNumber(5));
    peer.GetServerAuth();
    EXPECT_EQ(peer.VerifyServerResponse(digestFor("", 6)), 3003);
    EXPECT_EQ(peer.VerifyServerResponse(digestFor(kText, 6)), 3003);
}

// Numbers drawn as fast as a test can, from a budget that never runs dry.
TEST(ChallengeNumbersTest, NoNumberDrawnIsNextToAnother)
{
    ChallengeNumbers numbers(1e12, 0);
    std::vector<std::uint32_t> drawn;
    for (int i = 0; i < 1000000; ++i)
        drawn.push_back(static_cast<std::uint32_t>(numbers.draw().value()));
    // Sorting puts numbers that differ by 1 side by side, so one pass over the pairs finds them. A
    // repeated number gives a difference of 0 and is not counted.
    std::sort(drawn.begin(), drawn.end());
    int adjacent = 0;
    for (std::size_t i = 1; i < drawn.size(); ++i)
        adjacent += drawn[i] - drawn[i - 1] == 1;
    EXPECT_EQ(adjacent, 0);
    EXPECT_EQ((drawn.front() | drawn.back()) & 0x80008000u, 0u);
    // Still about 29 random bits: a million draws nearly never repeat.
    EXPECT_GT(std::unique(drawn.begin(), drawn.end()) - drawn.begin(), 990000);
}

// The attack on the scheme: the right answer to challenge N is the digest
// handed out with challenge N + 1, so an attacker records the digest of
// every challenge drawn and waits for a session whose N has N + 1 recorded.
TEST(ChallengeNumbersTest, CollectingChallengesPassesNoSession)
{
    ChallengeNumbers numbers(1e12, 0);
    // The session draws from `numbers` by reference, so `numbers` is declared first and outlives
    // it.
    PeerAuthentication session(kText, [&numbers] { return numbers.draw(); });
    std::unordered_map<std::uint32_t, std::string> recorded;
    int tried = 0;
    int passed = 0;
    const int draws = 300000;
    for (int i = 0; i < draws; ++i) {
        const std::string challenge = session.GetServerAuth();
        const std::uint32_t n = orvane::test::challengeNumberOf(challenge);
        // If challenge 6 was recorded earlier and 5 is drawn now, the digest recorded with 6 is
        // the right answer to 5.
        const auto next = recorded.find(n + 1);
        if (next != recorded.end()) {
            ++tried;
            passed += session.VerifyServerResponse(next->second) == 0;
        }
        // A repeated N keeps its first entry, which loses nothing because the digest depends only
        // on the text and N.
        recorded.emplace(n, challenge.substr(0, 64));
    }
    std::printf("[ FIGURES  ] collection attack over %d challenges: %d answers tried, %d passed\n", draws, tried,
                passed);
    // No answer may even be tried: the spacing of the numbers must stop the attack before the
    // check of the answer does.
    EXPECT_EQ(tried, 0);
    EXPECT_EQ(passed, 0);
}

TEST(ChallengeNumbersTest, DrawsFarFasterThanAPageAreRefusedUntilTheBudgetFills)
{
    // The budget holds three draws and regains two a second, so 500 ms bring back exactly one. The
    // times are passed in, so the test need not wait.
    ChallengeNumbers numbers(3, 2);
    const auto start = RateBudget::Clock::now();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(numbers.draw(start)) << i;
    EXPECT_FALSE(numbers.draw(start));
    EXPECT_TRUE(numbers.draw(start + 500ms));
    EXPECT_FALSE(numbers.draw(start + 500ms));

    // A refused draw gives the empty challenge, which no answer passes.
    PeerAuthentication peer(kText, [&numbers, start] { return numbers.draw(start + 500ms); });
    EXPECT_EQ(peer.GetServerAuth(), "");
    EXPECT_EQ(peer.VerifyServerResponse(digestFor(kText, 1)), 3003);
}

} // namespace
