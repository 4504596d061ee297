#pragma once
// Writing an answer over the TLS session of a non-blocking connection. Each
// wait for the peer lasts at most 200 ms, the send time-out of a connection,
// so a peer that stops reading ends the write as a blocking socket with that
// time-out would; no write runs past the deadline it is given.
#include <chrono>
#include <string>

#include <openssl/ssl.h>

class TlsSession {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kPeerWait{200};

    explicit TlsSession(SSL* ssl) : ssl_(ssl) {}

    // The whole text in one TLS write; false when it could not be sent.
    [[nodiscard]] bool write(const std::string& data, Clock::time_point deadline);

private:
    template <class Operation>
    int drive(Operation operation, Clock::time_point deadline);
    bool waitForPeer(short events, Clock::time_point deadline) const;

    SSL* ssl_;
};
