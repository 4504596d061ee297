#pragma once
// A plain HTTP server on 127.0.0.1 at a free port, serving the test's pages
// on a thread of its own: a GET of a known path answers that page, a POST to
// /result hands its body to the test (what the page reports back). Every
// other request gets 404. Connections are watched together, so a browser's
// idle pre-connections never hold up a request.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "UniqueFd.h"

namespace e2e_test {

class PageServer {
public:
    // pages: request path ("/sign.html") to the HTML it answers.
    explicit PageServer(std::map<std::string, std::string> pages);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    int port() const { return port_; }
    // The origin of its pages: "http://127.0.0.1:<port>".
    std::string origin() const;
    std::string url(const std::string& path) const { return origin() + path; }

    // The body of the first POST to /result, once it came within the limit.
    std::optional<std::string> waitForResult(std::chrono::milliseconds limit);

private:
    struct Connection {
        UniqueFd fd;
        std::string received;
    };

    void serve();
    void acceptConnection();
    // Reads what is waiting; true when the connection is done with.
    bool readFrom(Connection& connection);
    void answer(Connection& connection, std::size_t headEnd);

    std::map<std::string, std::string> pages_;
    UniqueFd listener_;
    UniqueFd wake_; // an eventfd: written to end the serving thread
    int port_ = 0;
    std::map<int, Connection> connections_;
    std::mutex mutex_;
    std::condition_variable resultArrived_;
    std::optional<std::string> result_;
    std::thread thread_;
};

} // namespace e2e_test
