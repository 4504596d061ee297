#pragma once
// One TLS session over a non-blocking connection. Each wait for the peer
// lasts at most 200 ms, the receive and send time-out of a connection, so a
// peer that pauses longer ends the operation as a blocking socket with that
// time-out would; no operation runs past the deadline it is given.
#include <chrono>
#include <string>

#include <openssl/ssl.h>

class TlsSession {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kPeerWait{200};

    explicit TlsSession(SSL* ssl) : ssl_(ssl) {}

    // The server side of the handshake; false when it did not complete.
    bool accept(Clock::time_point deadline);
    // Up to `size` bytes of the peer; 0 or less when nothing more came.
    int read(char* buffer, int size, Clock::time_point deadline);
    // The whole text in one TLS write; false when it could not be sent.
    bool write(const std::string& data, Clock::time_point deadline);

private:
    template <class Operation>
    int drive(Operation operation, Clock::time_point deadline);
    bool waitForPeer(short events, Clock::time_point deadline) const;

    SSL* ssl_;
};
