// A small HTTP(S) server on 127.0.0.1 for client tests: every connection's
// request (header and Content-Length body) goes to a handler, whose answer
// is written back as it is before the connection closes. With a certificate
// and key it speaks TLS. Runs on its own thread until destroyed.
#ifndef ORVANE_TEST_SUPPORT_LOOPBACK_SERVER_H
#define ORVANE_TEST_SUPPORT_LOOPBACK_SERVER_H

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace orvane::test {

class LoopbackServer {
public:
    // request: the raw bytes received; the answer: the raw bytes to send
    // (empty: close without a word).
    using Handler = std::function<std::string(const std::string &request)>;

    explicit LoopbackServer(Handler handler, std::string certPem = {}, std::string keyPem = {});
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    int port() const { return port_; }
    int connections() const { return served_.load(); }

private:
    void run();
    void serve(int connection);

    Handler handler_;
    std::string certPem_;
    std::string keyPem_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> served_{0};
    std::thread thread_;
};

// The body of an HTTP message: what follows the first blank line.
std::string httpBody(const std::string &message);

// Sends bytes to 127.0.0.1:port and gives what comes back until the peer
// closes (a plain forwarder for a LoopbackServer handler).
std::string exchangeWith(int port, const std::string &bytes);

// A port on 127.0.0.1 that nothing listens on.
int closedPort();

} // namespace orvane::test

#endif
