#pragma once
// The challenge a page answers before a back-end does any working operation
// for it. The page asks for a challenge ("<digest>-<N>") and answers with the
// upper-case hexadecimal SHA-256 of the shared peer-authentication text, "-",
// and N + 1 as 8 upper-case hexadecimal digits. Until a right answer for the
// current N arrives, authenState holds the code every guarded operation
// answers: 3001 before any answer, 3003 after a wrong one.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "AgentCodes.h"

class PeerAuthentication {
public:
    // Name of the setting that holds the text shared with the bank's pages.
    static constexpr const char* kPeerAuthTextSetting = "peer-auth-text";

    // Draws the random number N of a challenge; absent when none may be
    // handed out.
    using NumberSource = std::function<std::optional<std::int32_t>()>;

    // With the shared text absent, no answer passes. N comes from the
    // process's challenge numbers unless another source is given.
    explicit PeerAuthentication(std::optional<std::string> peerAuthText, NumberSource drawNumber = {});
    ~PeerAuthentication();
    PeerAuthentication(const PeerAuthentication&) = delete;
    PeerAuthentication& operator=(const PeerAuthentication&) = delete;

    // The first line of the peer-auth-text setting; absent (logged once per
    // process) when the setting is missing or empty.
    static std::optional<std::string> readPeerAuthText();

    // A new challenge: closes the gate and forgets the previous challenge.
    std::string GetServerAuth();
    // 0 when the first 64 characters of the response are the expected digest
    // for the current challenge, byte for byte; 3003 otherwise.
    int VerifyServerResponse(const std::string& response);
    int GetAuthenState() const { return authenState; }
    bool passed() const { return authenState == codes::kAuthenticated; }
    // True once a right answer has arrived, whatever came after it.
    bool everPassed() const { return everPassed_; }

    // Upper-case hexadecimal SHA-256 of "<text>-<n as 8 upper-case hex digits>".
    static std::string challengeDigest(const std::string& text, std::uint32_t n);

private:
    std::optional<std::string> peerAuthText_;
    NumberSource drawNumber_;
    int authenState = codes::kNotAuthenticated;
    std::string challengeAnswer;
    std::int32_t challengeNumber = 0;
    // True once a challenge has been drawn. Before that (and after the
    // random source failed) no answer passes: N would be the fixed 0, whose
    // answer is the same in every session.
    bool challengeDrawn_ = false;
    bool everPassed_ = false;
};
