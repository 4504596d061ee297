/*
 * Sends data over a non-blocking TLS connection by alternating SSL calls with polls of the socket.
 * write hands its SSL_write to drive, which repeats it for as long as waitForPeer reports the
 * socket ready in time.
 */
#include "TlsSession.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include <openssl/err.h>

bool TlsSession::write(const std::string& data, Clock::time_point deadline)
{
    if (data.empty())
        return true;
    const int size = static_cast<int>(data.size());
    // A retry repeats the same buffer and length, as OpenSSL expects after a WANT result.
    return drive([&] { return SSL_write(ssl_, data.data(), size); }, deadline) == size;
}

// Repeats the operation while it only waits for the socket and the peer keeps
// up; gives the operation's last result.
template <class Operation>
int TlsSession::drive(Operation operation, Clock::time_point deadline)
{
    for (;;) {
        // SSL_get_error also looks at this thread's error queue, where a stale entry would be
        // taken for a failure of this operation.
        ERR_clear_error();
        const int result = operation();
        if (result > 0)
            return result;
        const int error = SSL_get_error(ssl_, result);
        // A write may have to wait for input as well, since TLS can need to read before it goes
        // on.
        const short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (events == 0 || !waitForPeer(events, deadline))
            return result;
    }
}

bool TlsSession::waitForPeer(short events, Clock::time_point deadline) const
{
    pollfd watched{SSL_get_fd(ssl_), events, 0};
    for (;;) {
        // Rounded up, so 0.4 ms left still polls for 1 ms instead of counting as expired. After
        // EINTR the time left is worked out anew.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const auto wait = std::min<std::chrono::milliseconds>(left, kPeerWait);
        if (wait.count() <= 0)
            return false;
        const int ready = ::poll(&watched, 1, static_cast<int>(wait.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // An error or hang-up on the socket also counts as ready; the repeated operation then
        // reports it.
        return ready > 0;
    }
}
