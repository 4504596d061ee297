/*
 * Runs a challenge and answer over a shared text and keeps the outcome in authenState.
 * GetServerAuth draws N and hands out the digest for N; VerifyServerResponse expects the digest
 * for N + 1, so it depends on the number stored by the latest draw. With N = 4 the page receives
 * "<digest for 4>-4" and must send the digest for 5.
 */
#include "PeerAuthentication.h"

#include <mutex>

#include "ChallengeDigest.h"
#include "ChallengeNumbers.h"
#include "orvane/Secret.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"

namespace {

constexpr std::size_t kDigestLength = 64;

void logMissingTextOnce()
{
    // Shared by both callers, so a missing text is logged once however many sessions meet it.
    static std::once_flag logged;
    std::call_once(logged, [] {
        platform::postDebugMsg("BasicAgent", std::string("No ") + PeerAuthentication::kPeerAuthTextSetting +
                                                 " setting: no page can pass VerifyServerResponse");
    });
}

} // namespace

PeerAuthentication::PeerAuthentication(std::optional<std::string> peerAuthText, NumberSource drawNumber)
    : peerAuthText_(std::move(peerAuthText)),
      drawNumber_(drawNumber ? std::move(drawNumber) : NumberSource([] { return ChallengeNumbers::process().draw(); }))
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
    // The old answer and state go before the draw, so a failed draw returns an empty text and
    // leaves the gate closed.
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
    // Set before any check, so every early or failing path refuses, even after an earlier right
    // answer; everPassed_ is left as it was.
    authenState = codes::kUntrusted;
    if (!peerAuthText_) {
        logMissingTextOnce();
        return authenState;
    }
    // The addition is unsigned, so even N = 2147483647 gives 2147483648 instead of overflowing.
    const std::string expected = challengeDigest(*peerAuthText_, static_cast<std::uint32_t>(challengeNumber) + 1);
    if (challengeDrawn_ && response.size() >= kDigestLength && response.compare(0, kDigestLength, expected) == 0) {
        authenState = codes::kAuthenticated;
        everPassed_ = true;
    }
    return authenState;
}
