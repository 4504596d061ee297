#pragma once
// The agent's server running inside the test process: a test home with the
// TLS setting, a run loop on a thread of its own acting as the main thread,
// and the server thread, started once per process. The agent's log lines are
// collected.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AgentTestSupport.h"
#include "HttpServer.h"

namespace orvane::test {

class LogLines {
public:
    LogLines();
    std::vector<std::string> all() const;
    bool contains(const std::string& part) const;
    // Waits until a line holding `part` has been logged.
    bool waitFor(const std::string& part, std::chrono::milliseconds limit = 10s) const;
    // Waits until `count` lines holding `part` have been logged.
    bool waitForCount(const std::string& part, std::size_t count, std::chrono::milliseconds limit = 10s) const;
    std::size_t count(const std::string& part) const;

private:
    void add(const std::string& line);
    std::size_t countLocked(const std::string& part) const;
    mutable std::mutex mutex_;
    mutable std::condition_variable added_;
    std::vector<std::string> lines_;
};

class InProcessAgent {
public:
    // The agent of this process, started on first use with these limits.
    static InProcessAgent& instance(const HttpServerLimits& limits = HttpServerLimits());

    HttpServer& server() { return *server_; }
    LogLines& log() { return log_; }
    const std::string& caFile() const { return caFile_; }
    // Runs fn on the agent's main thread and waits for it.
    void onMainThread(const std::function<void()>& fn);
    // Interrupts the server thread with a signal that has a handler.
    void interruptServerThread();

private:
    InProcessAgent(const std::string& home, const HttpServerLimits& limits);

    std::string caFile_;
    LogLines log_;
    HttpServer* server_ = nullptr;
    std::thread mainThread_;
    std::thread serverThread_;
};

} // namespace orvane::test
