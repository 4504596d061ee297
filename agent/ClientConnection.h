#pragma once
// One accepted connection while the server thread reads its request: the
// TLS handshake and the reading of the request text, both driven without
// blocking, so that one thread moves every connection on at once. The
// connection ends in one of three ways: its request is ready for the main
// thread, its handshake failed, or its time ran out before anything usable
// arrived.
#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "HttpRequestParser.h"
#include "OpenSslPtr.h"
#include "RequestBudget.h"
#include "UniqueFd.h"

class ClientConnection {
public:
    using Clock = std::chrono::steady_clock;
    // A peer that sends nothing for this long while it sends its request has
    // finished: the request ends with what it sent.
    static constexpr std::chrono::milliseconds kPeerPause{200};

    enum class Stage {
        Handshake,       // the TLS handshake is under way
        Reading,         // reading the request
        Ready,           // the request text is complete (or the peer finished)
        HandshakeFailed, // not TLS, or the time ran out inside the handshake
        Expired,         // the time from accept ran out before the peer sent anything
    };

    // `requestTime` bounds the time from accept to a complete request;
    // `mostBytes` the request text, which also takes its bytes from the
    // budget shared by every connection (which must outlive this one).
    // `admitsHead` decides on the head (the text before its end) as soon as
    // it is in, before any of the body is read.
    using HeadCheck = std::function<bool(std::string_view head)>;
    ClientConnection(UniqueFd fd, SslPtr ssl, std::chrono::milliseconds requestTime, std::size_t mostBytes,
                     RequestBudget& budget, HeadCheck admitsHead);
    // The request text may hold a PIN: it is wiped.
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // Frees the TLS session and closes the socket (no TLS closing handshake
    // is sent) and wipes the request text; the destructor does the same.
    // Log lines not yet posted are posted first.
    void close();
    // Posts the connection's log lines held so far. They are held until the
    // connection is served, so that the server thread does not wait for the
    // main thread to show them, and so that each request's lines come
    // together, in the order the requests are served.
    void postLog();
    // Moves the handshake and the read on as far as the peer allows now;
    // called when the socket is ready.
    void advance();
    // Ends the handshake or the read whose time is up.
    void checkTime(Clock::time_point now);
    // What to wait for on the socket (POLLIN or POLLOUT).
    short events() const { return wantWrite_ ? POLLOUT : POLLIN; }
    // When checkTime() next has something to do.
    Clock::time_point nextTimeout() const;

    Stage stage() const { return stage_; }
    bool waiting() const { return stage_ == Stage::Handshake || stage_ == Stage::Reading; }
    int fd() const { return fd_.get(); }
    SSL* ssl() const { return ssl_.get(); }
    Clock::time_point acceptedAt() const { return acceptedAt_; }
    // How fast the peer has moved the connection on since its accept: the
    // bytes it sent, a finished handshake counting as a full record, per
    // second of the time it has had.
    double progressRate(Clock::time_point now) const;

    // The request as read: its text, whether it is a preflight ("OPTIONS "
    // at its very start) and whether it grew beyond its limit or the
    // budget of all connections (it is then refused as it is).
    std::string& text() { return text_; }
    bool preflight() const { return preflight_; }
    bool oversized() const { return oversized_; }
    // The head was refused: the rest of the request was not read.
    bool headRefused() const { return headRefused_; }

private:
    void handshake();
    void failHandshake();
    void holdLogLine(std::string line) { heldLogLines_.push_back(std::move(line)); }
    void read();
    // Adds one chunk of the request; false once the request is ready.
    [[nodiscard]] bool take(const char* chunk, std::size_t size);
    void reserveText(std::size_t capacity);
    [[nodiscard]] bool headAdmitted();
    // True when the TLS call only waits for the socket (and notes which way).
    bool onlyWaits(int result);
    // Bytes read from the socket so far, handshake included.
    std::uint64_t bytesReceived() const;

    UniqueFd fd_;
    SslPtr ssl_;
    Stage stage_ = Stage::Handshake;
    Clock::time_point acceptedAt_;
    Clock::time_point lastProgress_;
    std::chrono::milliseconds requestTime_;
    std::size_t mostBytes_;
    RequestBudget& budget_;
    HeadCheck admitsHead_;
    bool headChecked_ = false;
    bool headRefused_ = false;
    // Bytes of the text taken from the budget.
    std::size_t budgetTaken_ = 0;
    bool handshakeBegun_ = false;
    bool wantWrite_ = false;
    bool headDecided_ = false;
    bool preflight_ = false;
    bool oversized_ = false;
    std::string text_;
    httpreq::RequestCompletion completion_;
    std::vector<std::string> heldLogLines_;
};
