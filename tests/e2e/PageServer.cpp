/*
 * Answers HTTP requests from an in-memory map and hands the first posted result to a waiting
 * thread. The constructor binds the socket, then starts a thread that runs a poll loop until the
 * destructor wakes it. Each connection's bytes collect in its own buffer until a whole request is
 * there; it gets one response and is dropped. Connections belong to the serving thread alone, so
 * only the result is shared, under the mutex.
 */
#include "PageServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace e2e_test {
namespace {

constexpr std::size_t kMostRequestBytes = 1 << 20;

std::string lower(std::string text)
{
    // std::tolower is undefined for negative char values, hence the unsigned char parameter.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The Content-Length of a request head (0 when it has none).
std::size_t contentLength(const std::string& head)
{
    // The leading line break makes the name match only at the start of a header line. Lowering
    // keeps the length, so the offset found also fits the original head.
    const std::string name = "\r\ncontent-length:";
    const std::string lowered = lower(head);
    const std::size_t at = lowered.find(name);
    if (at == std::string::npos)
        return 0;
    return std::strtoul(head.c_str() + at + name.size(), nullptr, 10);
}

void writeAll(int fd, const std::string& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        // send may take only part of the bytes, so the loop goes on from there. MSG_NOSIGNAL turns
        // a peer that has gone into an error instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        written += static_cast<std::size_t>(n);
    }
}

std::string response(const std::string& status, const std::string& body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n" +
           "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

} // namespace

PageServer::PageServer(std::map<std::string, std::string> pages)
    : pages_(std::move(pages)),
      listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
      wake_(::eventfd(0, EFD_CLOEXEC))
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0 so that the kernel picks a free one; getsockname reads it back.
    socklen_t length = sizeof address;
    if (!listener_.valid() || !wake_.valid() ||
        ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 16) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the page server cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    // Started last, because serve() uses the sockets at once.
    thread_ = std::thread([this] { serve(); });
}

PageServer::~PageServer()
{
    // An eventfd takes writes of exactly eight bytes. If that fails, shutting down the listener
    // raises POLLHUP, which also ends serve().
    const std::uint64_t one = 1;
    if (::write(wake_.get(), &one, sizeof one) != sizeof one)
        ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
}

std::string PageServer::origin() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::optional<std::string> PageServer::waitForResult(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before waiting, so a result that came earlier returns at once;
    // after the limit the optional is empty.
    resultArrived_.wait_for(lock, limit, [this] { return result_.has_value(); });
    return result_;
}

void PageServer::serve()
{
    for (;;) {
        std::vector<pollfd> watched = {{wake_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
        for (const auto& [fd, connection] : connections_)
            watched.push_back({fd, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0)
            continue;
        if (watched[0].revents != 0 || (watched[1].revents & (POLLERR | POLLHUP)) != 0)
            return;
        if (watched[1].revents != 0)
            acceptConnection();
        // Goes over the list as polled: a connection accepted just now waits for the next round.
        for (std::size_t i = 2; i < watched.size(); ++i)
            if (watched[i].revents != 0 && readFrom(connections_.at(watched[i].fd)))
                connections_.erase(watched[i].fd);
    }
}

void PageServer::acceptConnection()
{
    UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (fd.valid()) {
        // Read before the move below empties fd.
        const int key = fd.get();
        connections_[key] = Connection{std::move(fd), {}};
    }
}

bool PageServer::readFrom(Connection& connection)
{
    char buffer[16384];
    const ssize_t n = ::recv(connection.fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0)
        return true;
    connection.received.append(buffer, static_cast<std::size_t>(n));
    // The limit covers head and body together; a larger request is dropped unanswered.
    if (connection.received.size() > kMostRequestBytes)
        return true;
    const std::size_t headEnd = connection.received.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return false;
    const std::string head = connection.received.substr(0, headEnd);
    // With headEnd 100 and a Content-Length of 20, the request is complete at 124 bytes.
    if (connection.received.size() < headEnd + 4 + contentLength(head))
        return false;
    answer(connection, headEnd);
    return true;
}

void PageServer::answer(Connection& connection, std::size_t headEnd)
{
    const std::string& request = connection.received;
    const std::size_t methodEnd = request.find(' ');
    // Stopping at "?" drops the query: "GET /pfx.html?text=a" looks up "/pfx.html".
    const std::size_t pathEnd = request.find_first_of(" ?", methodEnd + 1);
    const std::string method = request.substr(0, methodEnd);
    const std::string path = request.substr(methodEnd + 1, pathEnd - methodEnd - 1);
    if (method == "POST" && path == "/result") {
        // Sent before the lock is taken, so a slow send never blocks the waiting test, and the
        // reply goes out before that test can wake and end the browser.
        writeAll(connection.fd.get(), response("200 OK", ""));
        std::lock_guard<std::mutex> lock(mutex_);
        if (!result_) {
            result_ = request.substr(headEnd + 4);
            resultArrived_.notify_all();
        }
        return;
    }
    const auto page = pages_.find(path);
    if (method == "GET" && page != pages_.end())
        writeAll(connection.fd.get(), response("200 OK", page->second));
    else
        writeAll(connection.fd.get(), response("404 Not Found", ""));
}

} // namespace e2e_test
