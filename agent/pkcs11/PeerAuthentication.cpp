/*
 * Runs the challenge by which a page proves that it knows the peer-authentication text.
 * GetServerAuth draws a number and answers the digest of text and number; VerifyServerResponse
 * then accepts only the digest of the same text with the number plus one. The drawn number and the
 * authentication state carry over between the two calls, so a challenge must come first, and each
 * new one withdraws the state reached before.
 */
#include "PeerAuthentication.h"

#include <mutex>
#include <system_error>

#include "ChallengeDigest.h"
#include "orvane/Random.h"
#include "orvane/Secret.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"

namespace {

// Leading characters of a response that are compared; what follows them is ignored, and a shorter
// response fails.
constexpr std::size_t kDigestLength = 64;

void logMissingTextOnce()
{
    static std::once_flag logged;
    std::call_once(logged, [] {
        platform::postDebugMsg("BasicAgent", std::string("No ") + PeerAuthentication::kPeerAuthTextSetting +
                                                 " setting: no page can pass VerifyServerResponse");
    });
}

// Four bytes from the system's cryptographic random source.
std::optional<std::uint32_t> randomWord()
{
    unsigned char bytes[4];
    try {
        orvane::randomBytes(bytes, sizeof bytes);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

// Two uniform draws in 0 to 32767 (a power of two, so masking keeps them
// uniform): N = a * 65536 + b, bits 15 and 31 always 0.
std::optional<std::int32_t> drawChallengeNumber()
{
    const std::optional<std::uint32_t> word = randomWord();
    if (!word)
        return std::nullopt;
    // The cleared top bit keeps the number non-negative, so to_string adds no second minus after
    // the separator: 0xFFFFFFFF becomes 0x7FFF7FFF, or 2147450879.
    return static_cast<std::int32_t>(*word & 0x7FFF7FFFu);
}

} // namespace

PeerAuthentication::PeerAuthentication(std::optional<std::string> peerAuthText, NumberSource drawNumber)
    : peerAuthText_(std::move(peerAuthText)),
      drawNumber_(drawNumber ? std::move(drawNumber) : NumberSource(drawChallengeNumber))
{
}

PeerAuthentication::~PeerAuthentication()
{
    if (peerAuthText_)
        orvane::wipe(*peerAuthText_);
}

std::optional<std::string> PeerAuthentication::readPeerAuthText()
{
    std::optional<std::vector<std::string>> lines = platform::readSettingLines(kPeerAuthTextSetting);
    if (!lines || lines->empty()) {
        logMissingTextOnce();
        return std::nullopt;
    }
    std::string text = lines->front();
    // The first line is wiped too, because text already holds its own copy.
    for (std::string& line : *lines)
        orvane::wipe(line);
    return text;
}

std::string PeerAuthentication::challengeDigest(const std::string& text, std::uint32_t n)
{
    // The leading :: picks the free function; without it the member would call itself without end.
    return ::challengeDigest(text, n);
}

std::string PeerAuthentication::GetServerAuth()
{
    challengeAnswer.clear();
    authenState = codes::kNotAuthenticated;
    const std::optional<std::int32_t> number = drawNumber_();
    challengeDrawn_ = number.has_value();
    if (!number)
        return challengeAnswer;
    challengeNumber = *number;
    challengeAnswer = challengeDigest(peerAuthText_.value_or(""), static_cast<std::uint32_t>(challengeNumber)) + "-" +
                      std::to_string(challengeNumber);
    return challengeAnswer;
}

int PeerAuthentication::VerifyServerResponse(const std::string& response)
{
    authenState = codes::kUntrusted;
    if (!peerAuthText_) {
        logMissingTextOnce();
        return authenState;
    }
    // One above the number sent, so echoing the challenge's own digest does not pass: after 5 the
    // page must digest 6.
    const std::string expected = challengeDigest(*peerAuthText_, static_cast<std::uint32_t>(challengeNumber) + 1);
    if (challengeDrawn_ && response.size() >= kDigestLength && response.compare(0, kDigestLength, expected) == 0)
        authenState = codes::kAuthenticated;
    return authenState;
}
